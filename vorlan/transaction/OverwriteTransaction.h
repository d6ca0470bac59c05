// The cut of a chain before a page that becomes its new first page (overwriting the oldest
// records): the track list names the page as the first page and the pages before it go back to
// the free pages; then, when asked and when it has dirty sectors, the page is written (its
// header alone when `headerOnly`). Without freed pages the track list is left alone.
//
// The page is borrowed and must stay loaded until commit returns; the interval list is read while
// the transaction is built.
#pragma once

#include "vorlan/transaction/Transaction.h"

namespace vorlan {

class Page;

class OverwriteTransaction : public Transaction {
public:
    OverwriteTransaction(Storage& storage, const FreePageIntervalList& intervals, Page* page, bool writePage,
                         bool headerOnly);
};

}  // namespace vorlan

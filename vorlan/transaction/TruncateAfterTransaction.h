// The cut of a chain after a page that becomes its new last page: the page is taken from the
// allocator if it was still consumable, the track list names it as the last page, the pages after
// it go back to the free pages, and the page (whose next link the caller has cleared) is
// written.
//
// The page is borrowed and must stay loaded until commit returns; the interval list is read while
// the transaction is built.
#pragma once

#include "vorlan/transaction/Transaction.h"

namespace vorlan {

class Page;

class TruncateAfterTransaction : public Transaction {
public:
    TruncateAfterTransaction(Storage& storage, const FreePageIntervalList& intervals, Page* page);
};

}  // namespace vorlan

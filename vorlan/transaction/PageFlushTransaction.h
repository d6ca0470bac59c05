// The first write of a page that a chain took from the free pages (a page that was consumable):
// the page is taken from the allocator, the track list names it as the chain's last page (and
// the super block is written), and then the page's dirty sectors are written. A failed commit is
// a journal error.
//
// The page is borrowed and must stay loaded until commit returns.
#pragma once

#include "vorlan/transaction/Transaction.h"

namespace vorlan {

class Page;

class PageFlushTransaction : public Transaction {
public:
    PageFlushTransaction(Storage& storage, Page* page);

    // Raises VorlanException JournalError when the handler's commit reports failure.
    void commit() override;
};

}  // namespace vorlan

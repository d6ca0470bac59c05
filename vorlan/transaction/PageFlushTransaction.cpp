#include "vorlan/transaction/PageFlushTransaction.h"

#include <memory>

#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

namespace vorlan {

PageFlushTransaction::PageFlushTransaction(Storage& storage, Page* page) : Transaction(storage) {
    auto flush = std::make_unique<FlushPageTransactionLog>(storage, page, false, false);
    auto extract = std::make_unique<ExtractFreePageTransactionLog>(storage, page->pageNumber());
    auto update = std::make_unique<UpdateTrackLastTransactionLog>(storage, page->type(), page->pageNumber(),
                                                                  page->checksum());
    // The track list names the page before the page is written: an interrupted write leaves a
    // last page whose header does not match, which open repairs.
    // The first page of a storage whose track list is empty waits until the list naming it is
    // durable: a power cut could otherwise keep the page and lose the list, and open cannot tell
    // that from a track list that was lost, which it refuses. One sync a format.
    if (storage.isDurableTrackListEmpty()) flush->syncBefore();
    add(std::move(extract));
    add(std::move(update));
    add(std::move(flush));
}

void PageFlushTransaction::commit() {
    if (!commitLogs()) THROW_VORLAN(VorlanError::JournalError);
}

}  // namespace vorlan

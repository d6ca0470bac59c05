/*
 * Builds the pre-event commit as journal records in commit order: one extraction for each listed
 * free page, the track list's new last end, the new first end only for a chain the track list did
 * not know, then the write of the current page.
 */
#include "vorlan/transaction/PreEventCommitTransaction.h"

#include <memory>

#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

namespace vorlan {

PreEventCommitTransaction::PreEventCommitTransaction(Storage& storage, const std::vector<uint32_t>& extract,
                                                     uint32_t lastPage, uint32_t lastChecksum,
                                                     uint32_t firstPage, uint32_t firstChecksum,
                                                     Page* current)
    : Transaction(storage) {
    for (uint32_t page : extract) add(std::make_unique<ExtractFreePageTransactionLog>(storage, page));
    const bool known = storage.trackRegistry().find(PageType::PreEvent).has_value();
    add(std::make_unique<UpdateTrackLastTransactionLog>(storage, PageType::PreEvent, lastPage, lastChecksum));
    // `known` is read before any record runs, so it reflects the track list as it stands now.
    // logs().size() > 1 holds only when `extract` was not empty: with extract = {7, 8} there are
    // three records here and a first end is named; with an empty extract there is one and none is.
    if (!known && logs().size() > 1) {
        add(std::make_unique<UpdateTrackFirstTransactionLog>(storage, PageType::PreEvent, firstPage,
                                                             firstChecksum));
    }
    // With a null `current`, only the free pages and the track list are touched.
    if (current != nullptr) add(std::make_unique<FlushPageTransactionLog>(storage, current, false, false));
}

}  // namespace vorlan

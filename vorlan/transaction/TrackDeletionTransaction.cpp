/*
 * Frees the chain's pages before its entry leaves the track list: one record for each interval, in
 * list order, then the deletion of the type's entry.
 */
#include "vorlan/transaction/TrackDeletionTransaction.h"

#include <memory>

#include "vorlan/transaction/DeleteTrackTransactionLog.h"

namespace vorlan {

TrackDeletionTransaction::TrackDeletionTransaction(Storage& storage, const FreePageIntervalList& intervals,
                                                   const PageType& type)
    : Transaction(storage) {
    addFreedPages(intervals);
    add(std::make_unique<DeleteTrackTransactionLog>(storage, type));
}

}  // namespace vorlan

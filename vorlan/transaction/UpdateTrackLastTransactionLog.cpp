/*
 * Applies, checks and undoes a change of a chain's last end in the track list, and commits the
 * super block after each change. Undoing restores the end that was read when the record was made,
 * or removes the type's entry.
 */
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

#include <optional>

#include "vorlan/Storage.h"

namespace vorlan {

UpdateTrackLastTransactionLog::UpdateTrackLastTransactionLog(Storage& storage)
    : UpdateTrackTransactionLog(Kind, storage, PageType(), End{}, End{}) {}

UpdateTrackLastTransactionLog::UpdateTrackLastTransactionLog(Storage& storage, const PageType& type,
                                                             uint32_t page, uint32_t checksum)
    : UpdateTrackTransactionLog(Kind, storage, type, currentLast(storage, type), End{page, checksum}) {}

int UpdateTrackLastTransactionLog::toString(IFormatable& out) const {
    return format(out, "UpdateTrackLast");
}

bool UpdateTrackLastTransactionLog::isApplied() {
    const std::optional<TrackListItem> entry = currentEntry(storage(), type());
    // Page and checksum must both match: the same page number with another stamp counts as not
    // applied.
    return entry && entry->lastPage() == newPage() && entry->lastPageChecksum() == newChecksum();
}

void UpdateTrackLastTransactionLog::execute() {
    storage().updateTrackLast(type(), newPage(), newChecksum());
    commitSuperBlock();
}

void UpdateTrackLastTransactionLog::rollback() {
    Storage& storage = this->storage();
    if (previousPage() != 0) {
        storage.updateTrackLast(type(), previousPage(), previousChecksum());
    } else {
        // The record made the entry: without it the type has no chain.
        storage.removeTrack(type());
        // Listeners hear of it only on this path; restoring an earlier end keeps the track.
        storage.notifyTrackDeleted(type());
    }
    // Committed after either branch, so the undone track list reaches the super block.
    commitSuperBlock();
}

}  // namespace vorlan

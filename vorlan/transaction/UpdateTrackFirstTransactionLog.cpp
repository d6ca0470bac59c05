/*
 * Applies, checks and undoes a change of a chain's first end in the track list, and commits the
 * super block after each change. The previous end is read from the track list when the record is
 * made, or decoded from the journal.
 */
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"

#include <optional>

#include "vorlan/Storage.h"

namespace vorlan {

UpdateTrackFirstTransactionLog::UpdateTrackFirstTransactionLog(Storage& storage)
    : UpdateTrackTransactionLog(Kind, storage, PageType(), End{}, End{}) {}

UpdateTrackFirstTransactionLog::UpdateTrackFirstTransactionLog(Storage& storage, const PageType& type,
                                                               uint32_t page, uint32_t checksum)
    : UpdateTrackTransactionLog(Kind, storage, type, currentFirst(storage, type), End{page, checksum}) {}

int UpdateTrackFirstTransactionLog::toString(IFormatable& out) const {
    return format(out, "UpdateTrackFirst");
}

bool UpdateTrackFirstTransactionLog::isApplied() {
    const std::optional<TrackListItem> entry = currentEntry(storage(), type());
    // Page and checksum must both match: the same page number with another stamp counts as not
    // applied.
    return entry && entry->firstPage() == newPage() && entry->firstPageChecksum() == newChecksum();
}

void UpdateTrackFirstTransactionLog::execute() {
    storage().updateTrackFirst(type(), newPage(), newChecksum());
    commitSuperBlock();
}

void UpdateTrackFirstTransactionLog::rollback() {
    Storage& storage = this->storage();
    // A previous page of 0 means the type had no entry when the record was made, so undoing
    // removes the entry.
    if (previousPage() != 0) {
        storage.updateTrackFirst(type(), previousPage(), previousChecksum());
    } else {
        storage.removeTrack(type());
    }
    commitSuperBlock();
}

}  // namespace vorlan

/*
 * Removes a type's track-list entry; applied once the super block no longer lists the type.
 * Nothing is undone on rollback.
 */
#include "vorlan/transaction/DeleteTrackTransactionLog.h"

#include "foundation/Buffer.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"

namespace vorlan {

int DeleteTrackTransactionLog::toString(IFormatable& out) const {
    // Holds the type's text form for the log line.
    FormatableBuffer<17> type;
    _type.toString(type);
    return out.format("RemoveTrack %s", type.text());
}

void DeleteTrackTransactionLog::readPayload(Buffer& buffer, unsigned offset) {
    _type.read(buffer, offset);
}

void DeleteTrackTransactionLog::writePayload(Buffer& buffer) const {
    _type.write(buffer);
}

bool DeleteTrackTransactionLog::isApplied() {
    // Asks the super block, which execute commits, not the registry.
    return !storage().superBlock().hasTrack(_type);
}

void DeleteTrackTransactionLog::execute() {
    storage().removeTrack(_type);
    storage().superBlock().commit();
}

}  // namespace vorlan

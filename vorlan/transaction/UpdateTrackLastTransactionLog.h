// Journal record kind 4: a new last page of a chain. Undoing it restores the previous last page,
// or removes the entry (and tells the storage's listeners that the track is gone) when the
// type had none before.
#pragma once

#include <cstdint>

#include "vorlan/transaction/UpdateTrackTransactionLog.h"

namespace vorlan {

class UpdateTrackLastTransactionLog : public UpdateTrackTransactionLog {
public:
    static constexpr uint16_t Kind = 4;

    // For decoding a journal record.
    explicit UpdateTrackLastTransactionLog(Storage& storage);
    // Reads the type's current last page and checksum as the previous ones.
    UpdateTrackLastTransactionLog(Storage& storage, const PageType& type, uint32_t page, uint32_t checksum);

    // "UpdateTrackLast TIML 5:1234, prev 3:99"
    int toString(IFormatable& out) const override;
    // The entry has the new last page and checksum.
    bool isApplied() override;
    void execute() override;
    void rollback() override;
};

}  // namespace vorlan

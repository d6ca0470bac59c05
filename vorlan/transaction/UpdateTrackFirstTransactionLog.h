// Journal record kind 5: a new first page of a chain (its oldest pages were cut off). Undoing it
// restores the previous first page, or removes the entry when the type had none before.
#pragma once

#include <cstdint>

#include "vorlan/transaction/UpdateTrackTransactionLog.h"

namespace vorlan {

class UpdateTrackFirstTransactionLog : public UpdateTrackTransactionLog {
public:
    static constexpr uint16_t Kind = 5;

    // For decoding a journal record.
    explicit UpdateTrackFirstTransactionLog(Storage& storage);
    // Reads the type's current first page and checksum as the previous ones.
    UpdateTrackFirstTransactionLog(Storage& storage, const PageType& type, uint32_t page, uint32_t checksum);

    // "UpdateTrackFirst TIML 5:1234, prev 3:99"
    int toString(IFormatable& out) const override;
    // The entry has the new first page and checksum.
    bool isApplied() override;
    void execute() override;
    void rollback() override;
};

}  // namespace vorlan

// Journal record kind 6: a type's entry leaves the track list (its chain was deleted). Payload:
// the type (4 bytes). It cannot be undone: the entry's pages are not recorded.
#pragma once

#include <cstdint>

#include "vorlan/pager/PageType.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

class DeleteTrackTransactionLog : public TransactionLog {
public:
    static constexpr uint16_t Kind = 6;
    static constexpr unsigned PayloadSize = PageType::Length;

    explicit DeleteTrackTransactionLog(Storage& storage, const PageType& type = PageType())
        : TransactionLog(Kind, storage), _type(type) {}

    // "RemoveTrack TIML"
    int toString(IFormatable& out) const override;
    unsigned payloadSize() const override { return PayloadSize; }
    void readPayload(Buffer& buffer, unsigned offset) override;
    void writePayload(Buffer& buffer) const override;
    // The type is not in the track list.
    bool isApplied() override;
    // Removes the entry from the super block and the registry and commits the super block.
    void execute() override;
    void rollback() override {}

    const PageType& type() const { return _type; }

private:
    PageType _type;
};

}  // namespace vorlan

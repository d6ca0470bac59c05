// Journal record kind 7: a run of pages (first to last, both included) that left a chain and
// goes back to the free pages. Payload: first page, last page (u32 each), 8 bytes.
#pragma once

#include <cstdint>

#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

class IFreePageAllocator;

class AppendFreePageIntervalTransactionLog : public TransactionLog {
public:
    static constexpr uint16_t Kind = 7;
    static constexpr unsigned PayloadSize = 8;

    // For decoding a journal record.
    explicit AppendFreePageIntervalTransactionLog(Storage& storage);
    AppendFreePageIntervalTransactionLog(Storage& storage, uint32_t firstPage, uint32_t lastPage);

    // "AppendFreePageInterval %u~%u"
    int toString(IFormatable& out) const override;
    unsigned payloadSize() const override { return PayloadSize; }
    // Raises JournalError unless 1 <= first <= last <= the page count.
    void readPayload(Buffer& buffer, unsigned offset) override;
    void writePayload(Buffer& buffer) const override;
    // Every page of the interval is consumable.
    bool isApplied() override;
    // freeRange(first, last), then the allocator's commit.
    void execute() override;
    // Takes every page of the interval back, then the allocator's commit.
    void rollback() override;

    uint32_t firstPage() const { return _firstPage; }
    uint32_t lastPage() const { return _lastPage; }

private:
    uint32_t _firstPage = 0;
    uint32_t _lastPage = 0;
    IFreePageAllocator& _allocator;
};

}  // namespace vorlan

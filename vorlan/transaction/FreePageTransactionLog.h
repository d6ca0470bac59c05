// The common part of the journal records that move one page into or out of the storage's free
// pages (kinds 2 and 3): the page number (payload: u32) and the storage's allocator, which is
// borrowed from the storage and must outlive the record.
#pragma once

#include <cstdint>

#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

class IFreePageAllocator;

class FreePageTransactionLog : public TransactionLog {
public:
    static constexpr unsigned PayloadSize = 4;

    unsigned payloadSize() const override { return PayloadSize; }
    void readPayload(Buffer& buffer, unsigned offset) override;
    void writePayload(Buffer& buffer) const override;

    uint32_t pageNumber() const { return _pageNumber; }

protected:
    FreePageTransactionLog(uint16_t kind, Storage& storage, uint32_t pageNumber);

    // Takes the page from the free pages (extract) or gives it back (free), then lets the
    // allocator persist the change.
    void take();
    void give();

    IFreePageAllocator& allocator() const { return _allocator; }

private:
    uint32_t _pageNumber;
    IFreePageAllocator& _allocator;
};

}  // namespace vorlan

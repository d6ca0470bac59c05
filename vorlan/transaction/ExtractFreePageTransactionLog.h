// Journal record kind 2: a page taken from the free pages for a new chain page (an allocation
// replayed into the allocator). Undone by giving the page back.
#pragma once

#include <cstdint>

#include "vorlan/transaction/FreePageTransactionLog.h"

namespace vorlan {

class ExtractFreePageTransactionLog : public FreePageTransactionLog {
public:
    static constexpr uint16_t Kind = 2;

    explicit ExtractFreePageTransactionLog(Storage& storage, uint32_t pageNumber = 0)
        : FreePageTransactionLog(Kind, storage, pageNumber) {}

    // "ExtractFreePage %u"
    int toString(IFormatable& out) const override;
    // The page is no longer free.
    bool isApplied() override;
    void execute() override { take(); }
    void rollback() override { give(); }
};

}  // namespace vorlan

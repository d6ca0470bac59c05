// Journal record kind 3: a page that left its chain and goes back to the free pages. Undone by
// taking it out again.
#pragma once

#include <cstdint>

#include "vorlan/transaction/FreePageTransactionLog.h"

namespace vorlan {

class AppendFreePageTransactionLog : public FreePageTransactionLog {
public:
    static constexpr uint16_t Kind = 3;

    explicit AppendFreePageTransactionLog(Storage& storage, uint32_t pageNumber = 0)
        : FreePageTransactionLog(Kind, storage, pageNumber) {}

    // "AppendFreePage %u"
    int toString(IFormatable& out) const override;
    // The page is free.
    bool isApplied() override;
    void execute() override { give(); }
    void rollback() override { take(); }
};

}  // namespace vorlan

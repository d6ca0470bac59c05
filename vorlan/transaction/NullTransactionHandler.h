// The transaction handler of storages that keep no journal (file storages): committing executes
// the records directly, and there is nothing to roll back.
//
// Every storage owns its own handler, so that opening, closing or committing one storage never
// touches the records another is committing. Like every handler it is not locked: it is used by
// its storage's writer thread.
#pragma once

#include "vorlan/transaction/AbstractTransactionHandler.h"

namespace vorlan {

class NullTransactionHandler : public AbstractTransactionHandler {
public:
    NullTransactionHandler() = default;
    ~NullTransactionHandler() override = default;
    NullTransactionHandler(const NullTransactionHandler&) = delete;
    NullTransactionHandler& operator=(const NullTransactionHandler&) = delete;

    void beginJournal() override {}
    void endJournal() override {}
    void loadJournal() override {}
};

}  // namespace vorlan

// The transaction handler of storages that keep no journal (file storages): committing executes
// the records directly, and there is nothing to roll back. One process-wide instance, created on
// first use and deleted at exit with the other singletons.
//
// The instance is shared by every storage that uses it, and like every handler it is not
// locked: the commits of two storages must not overlap.
#pragma once

#include <atomic>

#include "foundation/ISingleton.h"
#include "vorlan/transaction/AbstractTransactionHandler.h"

namespace vorlan {

class NullTransactionHandler : public AbstractTransactionHandler, public ISingleton {
public:
    static NullTransactionHandler* getInstance();
    ~NullTransactionHandler() override;

    void beginJournal() override {}
    void endJournal() override {}
    void loadJournal() override {}

private:
    NullTransactionHandler() = default;

    static std::atomic<NullTransactionHandler*> _instance;
};

}  // namespace vorlan

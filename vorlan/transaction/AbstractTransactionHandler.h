// The commit sequence that every transaction handler shares: write the journal, execute the
// records in the order they were added, end the journal. Subclasses supply the journal I/O.
//
// The handler borrows the storage given to init and the records given to add; the records must
// stay alive until the next clear, release or init. Not locked: a handler is used by its
// storage's writer thread.
#pragma once

#include <vector>

#include "vorlan/transaction/ITransactionHandler.h"

namespace vorlan {

class AbstractTransactionHandler : public ITransactionHandler {
public:
    ~AbstractTransactionHandler() override = default;

    // Remembers the storage and forgets the records.
    void init(Storage& storage) override;
    void release() override;
    void clear() override;
    void add(TransactionLog* log) override;
    // beginJournal, executeLogs, endJournal; the result of executeLogs. An exception from a
    // record passes through; the records executed before it stay executed.
    bool commit() override;
    // loadJournal, then endJournal.
    void rollback() override;

    // Executes every record in order; a null entry stops the run with false.
    virtual bool executeLogs();
    virtual void beginJournal() = 0;
    virtual void endJournal() = 0;
    virtual void loadJournal() = 0;

    Storage* storage() const { return _storage; }
    const std::vector<TransactionLog*>& logs() const { return _logs; }

private:
    Storage* _storage = nullptr;
    std::vector<TransactionLog*> _logs;
};

}  // namespace vorlan

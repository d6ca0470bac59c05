// Commits the records of a transaction for one storage: journals them (when the handler keeps a
// journal), executes them in order and ends the journal.
#pragma once

namespace vorlan {

class Storage;
class TransactionLog;

class ITransactionHandler {
public:
    virtual ~ITransactionHandler() = default;

    virtual void init(Storage& storage) = 0;
    virtual void release() = 0;
    virtual void clear() = 0;
    // Appends a record (not owned).
    virtual void add(TransactionLog* log) = 0;
    virtual bool commit() = 0;
    // Undoes what an interrupted commit left, from the journal.
    virtual void rollback() = 0;
};

}  // namespace vorlan

// A change that touches more than one place on the device, as an ordered list of journal records
// that the storage's transaction handler commits in that order. Built, committed once and
// destroyed for one operation on the storage's writer thread.
//
// The transaction owns its records; commit deletes them. The storage is borrowed and must
// outlive the transaction.
#pragma once

#include <memory>
#include <vector>

namespace vorlan {

class FreePageIntervalList;
class Storage;
class TransactionLog;

class Transaction {
public:
    explicit Transaction(Storage& storage);
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Hands the records to the storage's handler and commits them, then deletes them. The
    // handler's result is not examined here. An exception from a record passes through; the
    // records are deleted all the same.
    virtual void commit();

    // The records in commit order (empty after commit).
    const std::vector<std::unique_ptr<TransactionLog>>& logs() const { return _logs; }
    Storage& storage() const { return _storage; }

protected:
    void add(std::unique_ptr<TransactionLog> log);
    // One AppendFreePage record for each single-page interval and one AppendFreePageInterval
    // record for each longer one, in list order.
    void addFreedPages(const FreePageIntervalList& intervals);
    // The common commit; returns the handler's result (true when there was nothing to commit).
    bool commitLogs();

private:
    Storage& _storage;
    std::vector<std::unique_ptr<TransactionLog>> _logs;
};

}  // namespace vorlan

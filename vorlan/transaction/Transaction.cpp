/*
 * Holds the journal records a transaction collects and hands them to the storage's transaction
 * handler in one commit. Subclass constructors append records through add and addFreedPages.
 * commitLogs registers each record with the handler in list order and commits them. It then
 * empties both the handler and the list whatever the outcome, so the records are committed once.
 */
#include "vorlan/transaction/Transaction.h"

#include <utility>

#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"
#include "vorlan/transaction/AppendFreePageTransactionLog.h"
#include "vorlan/transaction/ITransactionHandler.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

Transaction::Transaction(Storage& storage) : _storage(storage) {}

Transaction::~Transaction() = default;

void Transaction::commit() {
    commitLogs();
}

void Transaction::add(std::unique_ptr<TransactionLog> log) {
    _logs.push_back(std::move(log));
}

void Transaction::addFreedPages(const FreePageIntervalList& intervals) {
    for (const FreePageListItem& interval : intervals) {
        // An interval 12..12 gets the single-page record; 12..15 gets one interval record.
        if (interval.first() == interval.last()) {
            add(std::make_unique<AppendFreePageTransactionLog>(_storage, interval.first()));
        } else {
            add(std::make_unique<AppendFreePageIntervalTransactionLog>(_storage, interval.first(),
                                                                       interval.last()));
        }
    }
}

bool Transaction::commitLogs() {
    // An empty list counts as success and leaves the handler untouched.
    if (_logs.empty()) return true;
    ITransactionHandler& handler = _storage.transactionHandler();
    // The records die with this commit, whatever happens in it: the handler must not keep
    // pointers to them.
    struct Cleanup {
        ITransactionHandler& handler;
        std::vector<std::unique_ptr<TransactionLog>>& logs;
        ~Cleanup() {
            handler.clear();
            logs.clear();
        }
    } cleanup{handler, _logs};

    // Cleared first so that only this transaction's records are committed.
    handler.clear();
    for (const std::unique_ptr<TransactionLog>& log : _logs) handler.add(log.get());
    return handler.commit();
}

}  // namespace vorlan

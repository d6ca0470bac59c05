/*
 * Keeps the borrowed storage and the list of records. commit runs executeLogs between the
 * subclass's journal hooks. init, release and clear all drop the records; init also remembers the
 * storage.
 */
#include "vorlan/transaction/AbstractTransactionHandler.h"

#include "foundation/Trace.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {

void AbstractTransactionHandler::init(Storage& storage) {
    _storage = &storage;
    _logs.clear();
}

void AbstractTransactionHandler::release() {
    _logs.clear();
}

void AbstractTransactionHandler::clear() {
    _logs.clear();
}

void AbstractTransactionHandler::add(TransactionLog* log) {
    _logs.push_back(log);
}

bool AbstractTransactionHandler::commit() {
    beginJournal();
    const bool ok = executeLogs();
    // Reached even when executeLogs returns false, but not when a record throws.
    endJournal();
    return ok;
}

void AbstractTransactionHandler::rollback() {
    loadJournal();
    endJournal();
}

bool AbstractTransactionHandler::executeLogs() {
    for (TransactionLog* log : _logs) {
        if (log == nullptr) {
            // The records before the null entry stay executed.
            trace("%s it is null\n", "AbstractTransactionHandler::executeLogs");
            return false;
        }
        log->execute();
    }
    return true;
}

}  // namespace vorlan

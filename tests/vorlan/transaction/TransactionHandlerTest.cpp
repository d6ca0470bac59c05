// The commit sequence shared by the handlers, and the handler of storages without a journal.
#include "vorlan/transaction/AbstractTransactionHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/IFormatable.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/vorlan/transaction/TransactionTestSupport.h"
#include "vorlan/transaction/NullTransactionHandler.h"
#include "vorlan/transaction/TransactionLog.h"

namespace vorlan {
namespace {

using Calls = std::vector<std::string>;

// A record that notes what is done to it; `throws` makes execute fail like a device error.
class NotingLog : public TransactionLog {
public:
    // Every record and the handler push onto the one call list passed in, so a test can compare
    // the exact interleaving of journal hooks and record calls.
    NotingLog(Storage& storage, Calls& calls, std::string name, bool throws = false)
        : TransactionLog(99, storage), _calls(calls), _name(std::move(name)), _throws(throws) {}

    int toString(IFormatable& out) const override { return out.format("%s", _name.c_str()); }
    unsigned payloadSize() const override { return 0; }
    void readPayload(Buffer&, unsigned) override {}
    void writePayload(Buffer&) const override {}
    // Never reports itself applied, whatever has been executed.
    bool isApplied() override { return false; }
    // The call is noted before the throw, so a failing record still shows up in the list.
    // AFailingRecordStopsTheCommit depends on this.
    void execute() override {
        _calls.push_back("execute " + _name);
        if (_throws) throw Exception("Exception", __FILE__, __LINE__, __func__, 5, "device error");
    }
    // Only notes the call, so any rollback the handler makes would appear in the list.
    void rollback() override { _calls.push_back("rollback " + _name); }

private:
    Calls& _calls;
    std::string _name;
    bool _throws;
};

// Turns the three journal hooks into entries on the shared list, so the tests see where journaling
// falls relative to each record's execute.
class NotingHandler : public AbstractTransactionHandler {
public:
    explicit NotingHandler(Calls& calls) : _calls(calls) {}
    void beginJournal() override { _calls.push_back("beginJournal"); }
    void endJournal() override { _calls.push_back("endJournal"); }
    void loadJournal() override { _calls.push_back("loadJournal"); }

private:
    Calls& _calls;
};

// Three records, named a, b and c, share the fixture's call list. The storage comes from
// TransactionFixture.
class TransactionHandlerTest : public testing::TransactionFixture {
protected:
    Calls _calls;
    NotingLog _a{_storage, _calls, "a"};
    NotingLog _b{_storage, _calls, "b"};
    NotingLog _c{_storage, _calls, "c"};
};

// Commit runs the records in the order they were added (b, a, c), not sorted, and brackets them
// with beginJournal and endJournal. Rollback then only reloads and ends the journal. It never
// calls a record's rollback, so executed records are not undone in memory.
TEST_F(TransactionHandlerTest, CommitJournalsAndExecutesInOrder) {
    NotingHandler handler(_calls);
    handler.init(_storage);
    EXPECT_EQ(&_storage, handler.storage());
    handler.add(&_b);
    handler.add(&_a);
    handler.add(&_c);
    EXPECT_TRUE(handler.commit());
    EXPECT_EQ((Calls{"beginJournal", "execute b", "execute a", "execute c", "endJournal"}), _calls);

    _calls.clear();
    handler.rollback();
    EXPECT_EQ((Calls{"loadJournal", "endJournal"}), _calls) << "the records are not undone from memory";
}

// A null entry makes commit return false and skips every record after it. The journal is still
// ended, and the stop is reported on the trace.
TEST_F(TransactionHandlerTest, ANullEntryStopsTheRun) {
    testing::CapturingTraceSink trace;
    NotingHandler handler(_calls);
    handler.init(_storage);
    handler.add(&_a);
    handler.add(nullptr);
    handler.add(&_b);
    EXPECT_FALSE(handler.commit());
    EXPECT_EQ((Calls{"beginJournal", "execute a", "endJournal"}), _calls);
    EXPECT_TRUE(trace.contains("AbstractTransactionHandler::executeLogs it is null"));
}

// The record's exception leaves commit uncaught. Nothing after it executes, endJournal is not
// reached, and record a is not rolled back.
TEST_F(TransactionHandlerTest, AFailingRecordStopsTheCommit) {
    NotingLog failing(_storage, _calls, "failing", true);
    NotingHandler handler(_calls);
    handler.init(_storage);
    handler.add(&_a);
    handler.add(&failing);
    handler.add(&_b);
    EXPECT_THROW(handler.commit(), Exception);
    EXPECT_EQ((Calls{"beginJournal", "execute a", "execute failing"}), _calls) << "what ran stays executed";
}

// The same handler is reused for every case. If a forget step left _a behind, the next commit
// would show "execute a". A commit with no records still opens and ends the journal and returns
// true.
TEST_F(TransactionHandlerTest, ClearReleaseAndInitForgetTheRecords) {
    NotingHandler handler(_calls);
    const struct {
        const char* what;
        void (*forget)(NotingHandler&, Storage&);
    } cases[] = {
        {"clear", [](NotingHandler& h, Storage&) { h.clear(); }},
        {"release", [](NotingHandler& h, Storage&) { h.release(); }},
        {"init", [](NotingHandler& h, Storage& s) { h.init(s); }},
    };
    for (const auto& c : cases) {
        handler.add(&_a);
        c.forget(handler, _storage);
        EXPECT_TRUE(handler.logs().empty()) << c.what;
        _calls.clear();
        EXPECT_TRUE(handler.commit()) << c.what;
        EXPECT_EQ((Calls{"beginJournal", "endJournal"}), _calls) << c.what;
    }
}

// The handler is fetched twice from the first storage and once from the second. The tests check
// that it is a NullTransactionHandler, that it is stable per storage, and that it is distinct
// between storages.
TEST_F(TransactionHandlerTest, EveryFileStorageHasANullHandlerOfItsOwn) {
    FileStorage first;
    FileStorage second;
    ITransactionHandler& handler = first.transactionHandler();
    EXPECT_NE(nullptr, dynamic_cast<NullTransactionHandler*>(&handler)) << "file storages keep no journal";
    EXPECT_EQ(&handler, &first.transactionHandler()) << "the same handler for the storage's lifetime";
    EXPECT_NE(&handler, &second.transactionHandler()) << "no two storages share one";

    // What one storage's open does to its handler leaves the other's records where they are.
    handler.init(first);
    handler.add(&_a);
    second.transactionHandler().init(second);
    second.transactionHandler().clear();
    EXPECT_TRUE(handler.commit());
    // Only the execute shows up: the null handler calls no journal hooks. Init and clear on the
    // second storage's handler did not drop the record added to the first.
    EXPECT_EQ((Calls{"execute a"}), _calls);
    // Empties the first storage's handler, which otherwise still holds a pointer to the fixture's
    // record.
    handler.clear();
}

// Without a journal, commit executes the records in add order with no hook calls, and rollback
// touches no record.
TEST_F(TransactionHandlerTest, TheNullHandlerExecutesDirectly) {
    NullTransactionHandler handler;

    handler.init(_storage);
    handler.add(&_a);
    handler.add(&_b);
    EXPECT_TRUE(handler.commit());
    EXPECT_EQ((Calls{"execute a", "execute b"}), _calls);

    _calls.clear();
    handler.rollback();
    EXPECT_EQ(Calls{}, _calls) << "no journal, nothing to undo";
    handler.clear();
}

}  // namespace
}  // namespace vorlan

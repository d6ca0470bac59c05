// The device pair of Storage against a device whose opens are scripted: which handles it asks
// for, in which order, what it keeps and that it never leaves a handle behind.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/IOException.h"
#include "foundation/SystemException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/AutoIncreasingFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/transaction/NullTransactionHandler.h"

namespace vorlan {
namespace {

using testing::FaultInjectingFileSystem;
using testing::OpenCall;
using testing::TemporaryDirectory;

// Each value scripts one openHandle request. Handle opens the backing file for real. Invalid
// returns -1 without opening anything. The three Raises values throw a SystemException, an
// IOException or a plain std::runtime_error.
enum class Outcome { Handle, Invalid, RaisesSystemException, RaisesIOException, RaisesOther };

// The storage under test delegates every handle request to openHandle and runs the script for that
// kind of request. Every other override returns a fixed value or an owned default object. The
// using declarations make the protected openDevicePair and closeDevicePair callable from the
// tests.
class ScriptedStorage : public Storage {
public:
    ScriptedStorage(const std::string& backingFile, Outcome write, Outcome read)
        : _backingFile(backingFile), _write(write), _read(read) {}

    // The request is logged before the script runs, so `calls` also lists requests that returned
    // -1 or threw. The path argument is ignored: a Handle outcome always opens `_backingFile`,
    // even when the test passes a path that does not exist.
    int openHandle(const std::string&, bool readOnly) override {
        calls.push_back(readOnly ? "read" : "write");
        switch (readOnly ? _read : _write) {
            case Outcome::Handle:
                // Opens through IFileSystem::current(), so the open (and a later close of the
                // handle) goes to the file system the test case installed and shows up in what
                // stillOpen reads.
                return IFileSystem::current().open(_backingFile.c_str(), readOnly ? O_RDONLY : O_RDWR, 0);
            case Outcome::Invalid:
                return -1;
            case Outcome::RaisesSystemException:
                throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EACCES);
            case Outcome::RaisesIOException:
                // The case table names this the "subclass" case and expects the same ReadOnly
                // result as for a SystemException.
                throw IOException(__FILE__, __LINE__, __PRETTY_FUNCTION__, EIO, -1, 0, 0);
            case Outcome::RaisesOther:
                throw std::runtime_error("not a system failure");
        }
        // Reached only if `_read` or `_write` holds a value outside the five listed above.
        return -1;
    }
    uint64_t baseOffset() override { return 0; }
    int ioMinBlockSize() override { return 512; }
    uint64_t size() override { return 0; }
    IFreePageAllocator& freePageAllocator() override { return _allocator; }
    ITransactionHandler& transactionHandler() override { return _transactionHandler; }

    using Storage::closeDevicePair;
    using Storage::openDevicePair;

    // One "write" or "read" entry per openHandle call, in call order, compared whole against each
    // case's expected list.
    std::vector<std::string> calls;

private:
    std::string _backingFile;
    AutoIncreasingFreePageAllocator _allocator;
    NullTransactionHandler _transactionHandler;
    Outcome _write;
    Outcome _read;
};

// Handles the file system still holds open: each successful open, minus one occurrence per close.
// Because every open is listed before any close is removed, a number that is reused still
// balances. Example: opens [3, 3] and closes [3] leave [3], the second open of 3.
std::vector<int> stillOpen(FaultInjectingFileSystem& fileSystem) {
    std::vector<int> open;
    for (const OpenCall& call : fileSystem.opens()) {
        if (call.handle >= 0) open.push_back(call.handle);
    }
    for (int closed : fileSystem.closedHandles()) {
        auto found = std::find(open.begin(), open.end(), closed);
        if (found != open.end()) open.erase(found);
    }
    return open;
}

class StorageDevicePairTest : public ::testing::Test {
protected:
    // Creates a small real file, so every Handle outcome opens something that exists.
    void SetUp() override {
        _device = _directory.file("device");
        std::ofstream(_device) << "device";
    }

    TemporaryDirectory _directory;
    std::string _device;
};

TEST_F(StorageDevicePairTest, OpensAccordingToWhatTheDeviceGives) {
    enum class Expect { Closed, ReadWrite, ReadOnly, SingleHandle };
    struct Case {
        const char* name;
        bool singleHandle;
        bool pathExists;
        Outcome write;
        Outcome read;
        Expect result;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> writeThenRead{"write", "read"};
    const std::vector<std::string> writeOnly{"write"};
    // Read a row as: single-handle mode, whether the path exists, the two scripted outcomes, the
    // expected state and the expected requests. In "no read handle" the write open succeeds but
    // the result is Closed, so the leak check below requires that write handle to have been closed
    // again.
    const Case cases[] = {
        {"both handles", false, true, Outcome::Handle, Outcome::Handle, Expect::ReadWrite, writeThenRead},
        {"no write handle", false, true, Outcome::Invalid, Outcome::Handle, Expect::ReadOnly, writeThenRead},
        {"write open raises", false, true, Outcome::RaisesSystemException, Outcome::Handle, Expect::ReadOnly,
         writeThenRead},
        {"write open raises a subclass", false, true, Outcome::RaisesIOException, Outcome::Handle,
         Expect::ReadOnly, writeThenRead},
        {"no read handle", false, true, Outcome::Handle, Outcome::Invalid, Expect::Closed, writeThenRead},
        {"missing path", false, false, Outcome::Handle, Outcome::Handle, Expect::Closed, writeOnly},
        {"neither", false, true, Outcome::Invalid, Outcome::Invalid, Expect::Closed, writeThenRead},
        {"single", true, true, Outcome::Handle, Outcome::Handle, Expect::SingleHandle, writeOnly},
        {"single, no write handle", true, true, Outcome::Invalid, Outcome::Handle, Expect::Closed, writeOnly},
        {"single, write open raises", true, true, Outcome::RaisesSystemException, Outcome::Handle,
         Expect::Closed, writeOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultInjectingFileSystem fileSystem;
        ScriptedStorage storage(_device, c.write, c.read);
        // The "missing" file is never created, so openDevicePair sees a path that does not exist,
        // even though the scripted opens ignore it.
        const std::string path = c.pathExists ? _device : _directory.file("missing");

        const bool opened = storage.openDevicePair(path, c.singleHandle);

        EXPECT_EQ(opened, c.result != Expect::Closed);
        EXPECT_EQ(storage.isOpen(), opened);
        EXPECT_EQ(storage.calls, c.calls);
        // The path is kept even when the open fails.
        EXPECT_EQ(storage.path(), path);
        const int read = storage.readHandle();
        const int write = storage.writeHandle();
        switch (c.result) {
            case Expect::Closed:
                EXPECT_EQ(read, -1);
                EXPECT_EQ(write, -1);
                break;
            case Expect::ReadWrite:
                EXPECT_GE(read, 0);
                EXPECT_GE(write, 0);
                EXPECT_NE(read, write);
                break;
            case Expect::ReadOnly:
                EXPECT_GE(read, 0);
                EXPECT_EQ(write, -1);
                break;
            case Expect::SingleHandle:
                EXPECT_GE(write, 0);
                EXPECT_EQ(read, write);
                break;
        }
        // The handles the storage reports holding, with a shared single handle counted once. The
        // check below fails if any other handle opened during openDevicePair is still open.
        std::vector<int> held;
        if (read >= 0) held.push_back(read);
        if (write >= 0 && write != read) held.push_back(write);
        std::vector<int> open = stillOpen(fileSystem);
        std::sort(open.begin(), open.end());
        std::sort(held.begin(), held.end());
        EXPECT_EQ(open, held) << "a handle that the storage does not hold was left open";

        // closeDevicePair returns true for every case, including Closed ones, and afterwards no
        // handle at all may remain open.
        EXPECT_TRUE(storage.closeDevicePair());
        EXPECT_TRUE(stillOpen(fileSystem).empty());
    }
}

// Unlike a SystemException from the write open, which the first test expects to fall back to
// read-only, the third row expects a SystemException from the read open to pass out. In every row
// the storage must end closed with no handle left open.
TEST_F(StorageDevicePairTest, OtherExceptionsPassOnAndLeaveNothingOpen) {
    struct Case {
        const char* name;
        Outcome write;
        Outcome read;
    };
    for (const Case& c :
         {Case{"from the write open", Outcome::RaisesOther, Outcome::Handle},
          Case{"from the read open", Outcome::Handle, Outcome::RaisesOther},
          Case{"system failure of the read open", Outcome::Handle, Outcome::RaisesSystemException}}) {
        SCOPED_TRACE(c.name);
        FaultInjectingFileSystem fileSystem;
        ScriptedStorage storage(_device, c.write, c.read);

        bool raised = false;
        try {
            storage.openDevicePair(_device, false);
        } catch (...) {
            raised = true;
        }

        EXPECT_TRUE(raised);
        EXPECT_FALSE(storage.isOpen());
        // In the read-open rows the write handle was opened first. It must be reported as -1, and
        // stillOpen must show it was closed.
        EXPECT_EQ(storage.writeHandle(), -1);
        EXPECT_TRUE(stillOpen(fileSystem).empty());
    }
}

}  // namespace
}  // namespace vorlan

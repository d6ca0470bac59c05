/*
 * Exercises AIOWriteQueue against a file system that records each write's start and end and can
 * block the write at one chosen offset. The tests cover several behaviours: when a write must wait
 * for another, how super block commits merge, when the bytes are copied, how a failure sticks, the
 * cap on queued bytes, and drain. A typical case holds an offset, queues writes, waits until the
 * held write is blocked on the device, then releases it and drains. It then checks the order of
 * the recorded "begin N" and "end N" events and reads the file back through the unwrapped target.
 * Release must come before drain, since drain would otherwise wait on a write that never finishes.
 */
#include "vorlan/aio/AIOWriteQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/IOException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace vorlan {
namespace {

using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;
using testing::Transfer;

// Every write in these tests is one Block long, so event offsets read as multiples of it, such as
// 8192 for 2 * Block and 12288 for 3 * Block.
constexpr uint32_t Block = 4096;

// Records when each write begins and ends, and holds the writes at one offset until the test
// lets them go, so that what a queue issues while another write is outstanding shows.
class GatedFileSystem : public FaultInjectingFileSystem {
public:
    GatedFileSystem() : FaultInjectingFileSystem(FaultInjectingFileSystem::Private{}) {}

    // The mutex is held only to log and to gate, never across the real write, so writes at other
    // offsets run and log concurrently while one offset is held.
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
        std::unique_lock<std::mutex> lock(_gateMutex);
        _events.push_back("begin " + std::to_string(offset));
        // Any write at the held offset blocks, and flagging _holding wakes awaitHolding; the wait
        // ends only when release clears _held.
        if (_held && *_held == offset) {
            _holding = true;
            _gateChanged.notify_all();
            _gateChanged.wait(lock, [&] { return !_held; });
        }
        lock.unlock();
        const ssize_t result = FaultInjectingFileSystem::pwrite(handle, buffer, length, offset);
        lock.lock();
        _events.push_back("end " + std::to_string(offset));
        return result;
    }

    // Clearing _holding makes awaitHolding wait for a write that arrives after this call rather
    // than report an earlier one.
    void hold(uint64_t offset) {
        std::lock_guard<std::mutex> lock(_gateMutex);
        _held = offset;
        _holding = false;
    }
    // Returns once the held write has begun.
    void awaitHolding() {
        std::unique_lock<std::mutex> lock(_gateMutex);
        _gateChanged.wait(lock, [&] { return _holding; });
    }
    // notify_all wakes every writer blocked at the held offset, together with any thread still in
    // awaitHolding, which then rechecks its own predicate.
    void release() {
        std::lock_guard<std::mutex> lock(_gateMutex);
        _held.reset();
        _gateChanged.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(_gateMutex);
        return _events;
    }
    // Position of `event` in the record, or -1.
    long indexOf(const std::string& event) {
        // Searches a copy, so the lock is not held during the search and the index refers to the
        // snapshot taken here.
        const std::vector<std::string> all = events();
        const auto found = std::find(all.begin(), all.end(), event);
        return found == all.end() ? -1 : static_cast<long>(found - all.begin());
    }

private:
    std::mutex _gateMutex;
    std::condition_variable _gateChanged;
    std::optional<uint64_t> _held;
    bool _holding = false;
    std::vector<std::string> _events;
};

// One real file in a temporary directory is opened once, and its handle is passed to every queue,
// including those built on a per-case GatedFileSystem.
class AIOWriteQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        _handle = _fileSystem.open(_directory.file("device").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(_handle, 0) << std::strerror(errno);
    }
    void TearDown() override {
        // Lets go of any offset a test left held before the handle is closed, so no write stays
        // blocked on it.
        _fileSystem.release();
        if (_handle >= 0) _fileSystem.close(_handle);
    }

    // Reads through target(), so the gate and injected faults do not apply; the buffer shrinks to
    // the count read, so a short or failed read gives fewer bytes and fails the comparison instead
    // of matching the 0xEE prefill.
    std::vector<uint8_t> contents(uint64_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length, 0xEE);
        const ssize_t count = _fileSystem.target().pread(_handle, bytes.data(), length, offset);
        bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return bytes;
    }
    // The source vector is destroyed when this returns, so the written bytes reach the file only
    // if the queue copied them at queue time.
    AIOWriteQueue::Ticket write(AIOWriteQueue& queue, uint64_t offset, char fill,
                                std::initializer_list<AIOWriteQueue::Ticket> after = {}, bool fence = false) {
        const std::vector<uint8_t> bytes(Block, static_cast<uint8_t>(fill));
        return queue.write(_handle, bytes.data(), offset, Block, after, fence);
    }
    // Returns the IOException a call throws, or nullopt when it returns normally; any other
    // exception propagates to the test.
    template <typename Call>
    static std::optional<IOException> ioExceptionOf(Call call) {
        try {
            call();
        } catch (const IOException& exception) {
            return exception;
        }
        return std::nullopt;
    }

    TemporaryDirectory _directory;
    GatedFileSystem _fileSystem;
    int _handle = -1;
};

// Each case holds its first write (at offset 0) on the device and queues a second: one that must
// follow the first is not issued while the first is outstanding; one that need not is, and
// completes meanwhile.
TEST_F(AIOWriteQueueTest, AWriteThatMustFollowAnotherIsIssuedOnlyAfterItCompleted) {
    struct Case {
        const char* name;
        bool firstIsFence;
        bool secondNamesFirst;
        uint64_t secondOffset;
        bool mustFollow;
    };
    // In "overlapping range" the second write covers [2048, 6144), so its first half lies inside
    // the first write's [0, 4096); the other cases write at 8192, and only the first is
    // independent of the held write.
    const Case cases[] = {
        {"named in after", false, true, 2 * Block, true},
        {"overlapping range", false, false, Block / 2, true},
        {"after a fence", true, false, 2 * Block, true},
        {"independent", false, false, 2 * Block, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedFileSystem fileSystem;
        // The queue's second argument here is 2, unlike the 1 used in the fence test, where a
        // single held page keeps the writer busy.
        AIOWriteQueue queue(fileSystem, 2);
        fileSystem.hold(0);
        const AIOWriteQueue::Ticket first =
            queue.write(_handle, std::vector<uint8_t>(Block, 'A').data(), 0, Block, {}, c.firstIsFence);
        // Guarantees the first write is outstanding, not merely queued, when the second arrives.
        fileSystem.awaitHolding();
        queue.write(_handle, std::vector<uint8_t>(Block, 'B').data(), c.secondOffset, Block,
                    {c.secondNamesFirst ? first : 0});
        if (!c.mustFollow) {
            // Returns only once the second write completed, while the first is still held.
            queue.awaitRange(c.secondOffset, Block);
            // "end 0" still absent proves the second write finished while the first was blocked.
            EXPECT_EQ(-1, fileSystem.indexOf("end 0"));
        }
        fileSystem.release();
        queue.drain();

        const std::string second = std::to_string(c.secondOffset);
        if (c.mustFollow) {
            // If the dependent write never began, indexOf gives -1, which is below any real index,
            // so the check fails.
            EXPECT_LT(fileSystem.indexOf("end 0"), fileSystem.indexOf("begin " + second));
        } else {
            EXPECT_LT(fileSystem.indexOf("end " + second), fileSystem.indexOf("end 0"));
        }
        EXPECT_EQ(contents(c.secondOffset, Block), std::vector<uint8_t>(Block, 'B'))
            << "the write queued last wins where both wrote";
    }
}

// A super block commit that waits behind a page takes in the commits queued after it: the
// device sees the block once, with the newest bytes, and before every page queued behind any of
// the commits. A commit already on its way is not touched.
TEST_F(AIOWriteQueueTest, AWaitingFenceTakesInTheFencesQueuedAfterIt) {
    struct Case {
        const char* name;
        bool firstInFlight;     // the first commit has been issued when the second comes
        uint32_t secondLength;  // the second commit's length (a header sector or the block)
        int writesAtZero;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> headerOverBlock(Block, 'A');
    std::fill(headerOverBlock.begin(), headerOverBlock.begin() + 512, 'B');
    const Case cases[] = {
        {"waiting, same block", false, Block, 1, std::vector<uint8_t>(Block, 'B')},
        {"waiting, header sector", false, 512, 1, headerOverBlock},
        {"in flight", true, Block, 2, std::vector<uint8_t>(Block, 'B')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedFileSystem fileSystem;
        AIOWriteQueue queue(fileSystem, 1);
        // When the first commit is not in flight, the held page at 5 * Block (20480) is queued
        // ahead of it, so the commit waits behind that page; otherwise the commit itself is held
        // on the device.
        const uint64_t held = c.firstInFlight ? 0 : 5 * Block;
        fileSystem.hold(held);
        if (!c.firstInFlight) write(queue, 5 * Block, 'P');  // the page ahead keeps the writer busy
        queue.write(_handle, std::vector<uint8_t>(Block, 'A').data(), 0, Block, {}, true);
        fileSystem.awaitHolding();
        write(queue, 2 * Block, '1');
        // Queued while the first commit still waits or is held. With one writer and a waiting
        // first commit, this commit is merged into it, giving one "begin 0"; with the first in
        // flight, two writes reach offset 0.
        queue.write(_handle, std::vector<uint8_t>(Block, 'B').data(), 0, c.secondLength, {}, true);
        write(queue, 3 * Block, '2');
        fileSystem.release();
        queue.drain();

        const std::vector<std::string> events = fileSystem.events();
        // std::count of "begin 0" tells merged commits (1) from separate ones (2).
        EXPECT_EQ(c.writesAtZero, std::count(events.begin(), events.end(), "begin 0"));
        EXPECT_EQ(c.expected, contents(0, Block));
        EXPECT_LT(fileSystem.indexOf("end 0"), fileSystem.indexOf("begin 8192")) << "page 1 after a commit";
        EXPECT_LT(fileSystem.indexOf("end 0"), fileSystem.indexOf("begin 12288")) << "page 2 after a commit";
        if (c.writesAtZero == 2) {
            // The second commit still goes before the page queued behind it.
            const long secondCommit =
                std::find(std::find(events.begin(), events.end(), "end 0") + 1, events.end(), "end 0") -
                events.begin();
            EXPECT_LT(secondCommit, fileSystem.indexOf("begin 12288"));
        }
    }
}

TEST_F(AIOWriteQueueTest, TheBytesAreTakenWhenTheWriteIsQueued) {
    AIOWriteQueue queue(_fileSystem, 2);
    _fileSystem.hold(0);
    std::vector<uint8_t> page(Block, 'O');
    queue.write(_handle, page.data(), 0, Block);
    std::fill(page.begin(), page.end(), 'N');  // the writer reuses its block at once
    _fileSystem.release();
    queue.drain();

    EXPECT_EQ(contents(0, Block), std::vector<uint8_t>(Block, 'O'));
}

// The fault hits the write at offset Block; the case checks the reported error, the failed range
// and whether later calls and later writes are refused.
TEST_F(AIOWriteQueueTest, AFailedWriteIsRaisedByEveryLaterCallAndNothingQueuedAfterItIsIssued) {
    struct Case {
        const char* name;
        Fault fault;
        int expectedCode;
    };
    Fault io;
    io.offset = Block;
    io.error = EIO;
    Fault full = io;
    full.error = ENOSPC;
    // shortWrite copies io, so its error is EIO, yet the case expects ENOSPC: a short write is
    // reported as a full device.
    Fault shortWrite = io;
    shortWrite.shortLength = 512;  // a device that filled up in the middle
    for (const Case& c : {Case{"I/O error", io, EIO}, Case{"no space", full, ENOSPC},
                          Case{"short write", shortWrite, ENOSPC}}) {
        SCOPED_TRACE(c.name);
        GatedFileSystem fileSystem;
        fileSystem.inject(c.fault);
        AIOWriteQueue queue(fileSystem, 1);
        // Holding offset 0 keeps the first write on the device until all three are queued, so the
        // failing write and the one after it are both pending at release.
        fileSystem.hold(0);
        queue.write(_handle, std::vector<uint8_t>(Block, 'A').data(), 0, Block);
        queue.write(_handle, std::vector<uint8_t>(Block, 'F').data(), Block, Block);
        queue.write(_handle, std::vector<uint8_t>(Block, 'L').data(), 2 * Block, Block);
        fileSystem.release();

        const std::optional<IOException> drained = ioExceptionOf([&] { queue.drain(); });
        ASSERT_TRUE(drained) << "a failed write was reported as success";
        EXPECT_EQ(c.expectedCode, drained->code());
        // The exception carries the failed write's range: offset 4096, length 4096.
        EXPECT_EQ(Block, drained->offset());
        EXPECT_EQ(Block, drained->length());
        // The write at 8192 was queued behind the failure and must never begin.
        EXPECT_EQ(-1, fileSystem.indexOf("begin " + std::to_string(2 * Block)))
            << "a write queued after the failed one reached the device";
        // check, drain and a fresh write each rethrow the stored error with the same code.
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { queue.check(); }, [&] { queue.drain(); },
                 [&] { queue.write(_handle, std::vector<uint8_t>(Block, 'X').data(), 3 * Block, Block); }}) {
            const std::optional<IOException> later = ioExceptionOf(call);
            ASSERT_TRUE(later);
            EXPECT_EQ(c.expectedCode, later->code());
        }
        // Nothing remains pending after the failure, the never-issued write included.
        EXPECT_EQ(0u, queue.pending());

        // reset clears the stored failure, after which a new write goes through and lands.
        queue.reset();
        queue.write(_handle, std::vector<uint8_t>(Block, 'R').data(), 4 * Block, Block);
        EXPECT_NO_THROW(queue.drain());
        EXPECT_EQ(contents(4 * Block, Block), std::vector<uint8_t>(Block, 'R'));
    }
}

// Issues 320 writes over 40 blocks, each block 8 times, and samples pending() at each device write
// to confirm it never exceeds the byte limit.
TEST_F(AIOWriteQueueTest, AtMostTheLimitIsQueuedHoweverManyWritesComeIn) {
    // Counts the writes outstanding as each one reaches the device.
    class Counting : public FaultInjectingFileSystem {
    public:
        Counting() : FaultInjectingFileSystem(FaultInjectingFileSystem::Private{}) {}
        ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
            if (queue != nullptr) {
                std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, queue->pending());
            }
            return FaultInjectingFileSystem::pwrite(handle, buffer, length, offset);
        }
        AIOWriteQueue* queue = nullptr;
        std::mutex mutex;
        size_t most = 0;
    } fileSystem;
    constexpr size_t LimitBlocks = 3;
    // The third argument caps queued bytes at 3 * Block = 12288.
    AIOWriteQueue queue(fileSystem, 2, LimitBlocks * Block);
    fileSystem.queue = &queue;
    std::vector<uint8_t> bytes(Block);
    for (uint32_t i = 0; i < 320; ++i) {
        bytes[0] = static_cast<uint8_t>(i);
        queue.write(_handle, bytes.data(), (i % 40) * Block, Block);
    }
    queue.drain();

    // All 320 writes reach the device, so repeated writes to one block are not coalesced.
    EXPECT_EQ(320u, fileSystem.writes().size());
    EXPECT_LE(fileSystem.most, LimitBlocks);
    for (uint32_t b = 0; b < 40; ++b) {
        // Writes 280 to 319 were the last of each block.
        EXPECT_EQ(static_cast<uint8_t>(280 + b), contents(b * Block, Block)[0]) << "block " << b;
    }
}

// Eight writes at distinct offsets with distinct letters; drain must return only after all eight
// are on the device.
TEST_F(AIOWriteQueueTest, DrainWaitsForEveryWriteQueuedBeforeIt) {
    AIOWriteQueue queue(_fileSystem, 2);
    for (uint32_t i = 0; i < 8; ++i) write(queue, i * Block, static_cast<char>('a' + i));

    queue.drain();

    EXPECT_EQ(0u, queue.pending());
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(contents(i * Block, Block), std::vector<uint8_t>(Block, static_cast<uint8_t>('a' + i)))
            << i;
    }
}

}  // namespace
}  // namespace vorlan

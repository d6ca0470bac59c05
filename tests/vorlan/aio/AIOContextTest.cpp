/*
 * Tests how AIOContext carries out control blocks, reads and writes against a file system whose
 * transfers can be made to fail or come up short. Each test builds a fault-injecting file system
 * in its own scope, injects a Fault made by failing or shortWrites, calls aio(), then checks the
 * transfers that file system saw and the bytes in the file. The file is set up and read back
 * through IFileSystem::current() with prepare and contents, next to the layer under test. Together
 * the tests pin down these rules: blocks run one at a time in array order, a request stops at the
 * first failing block, a read is retried once, a write is never retried, a short write is an
 * error, a short read is zero-filled, and an unknown operation raises before any transfer.
 */
#include "vorlan/aio/AIOContext.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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

// Every transfer in these tests is one Block; 3 * Block = 12288 is the offset in the event strings
// of the first test.
constexpr uint32_t Block = 4096;

// `count` transfers of `kind` fail with `error` (-1: every one).
Fault failing(Transfer::Kind kind, int count, int error = EIO) {
    Fault fault;
    fault.kind = kind;
    fault.count = count;
    fault.error = error;
    return fault;
}

// `count` writes store only `length` bytes and report that.
Fault shortWrites(int count, uint64_t length) {
    // The Fault keeps the Write kind and count from failing; shortLength is what makes these
    // writes store `length` bytes instead of failing outright.
    Fault fault = failing(Transfer::Write, count);
    fault.shortLength = length;
    return fault;
}

// Records when each transfer starts and when it has come back, so that overlapping transfers
// would show.
class EventRecordingFileSystem : public FaultInjectingFileSystem {
public:
    // Begin is logged before delegating and end only after the call returns, so a transfer started
    // while another was in flight would put two begins next to each other in events().
    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override {
        _events.push_back("begin read " + std::to_string(offset));
        const ssize_t result = FaultInjectingFileSystem::pread(handle, buffer, length, offset);
        _events.push_back("end read " + std::to_string(offset));
        return result;
    }
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
        _events.push_back("begin write " + std::to_string(offset));
        const ssize_t result = FaultInjectingFileSystem::pwrite(handle, buffer, length, offset);
        _events.push_back("end write " + std::to_string(offset));
        return result;
    }
    const std::vector<std::string>& events() const { return _events; }

private:
    std::vector<std::string> _events;
};

class AIOContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // O_CREAT leaves a new empty file in the temporary directory, so any range a test has not
        // written reads back short.
        _handle = IFileSystem::current().open(_directory.file("device").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(_handle, 0) << std::strerror(errno);
    }
    void TearDown() override {
        // _handle stays -1 when the assertion in SetUp failed, and the guard keeps an invalid
        // handle from being closed.
        if (_handle >= 0) IFileSystem::current().close(_handle);
    }

    // Writes `length` bytes of `fill` at `offset` past the layer under test.
    void prepare(uint64_t offset, uint32_t length, uint8_t fill) {
        std::vector<uint8_t> bytes(length, fill);
        ASSERT_EQ(IFileSystem::current().pwrite(_handle, bytes.data(), length, offset),
                  static_cast<ssize_t>(length));
    }
    std::vector<uint8_t> contents(uint64_t offset, uint32_t length) {
        // The buffer is cut to the count pread returned, so its size is how much the file holds
        // from `offset`: after one Block written at 0, contents(0, 3 * Block) has 4096 bytes; a
        // failed or end-of-file read gives an empty vector.
        std::vector<uint8_t> bytes(length, 0xEE);
        const ssize_t count = IFileSystem::current().pread(_handle, bytes.data(), length, offset);
        bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return bytes;
    }
    static AIOControlBlock block(int handle, int32_t operation, void* buffer, uint64_t offset,
                                 uint32_t length) {
        AIOControlBlock result;
        result.handle = handle;
        result.operation = operation;
        result.buffer = buffer;
        result.offset = offset;
        result.length = length;
        return result;
    }
    template <typename Call>
    static std::optional<IOException> ioExceptionOf(Call call) {
        try {
            call();
        } catch (const IOException& exception) {
            return exception;
        }
        return std::nullopt;
    }

    // The pointer from getInstance is dereferenced without a check, so every test relies on it
    // returning a live context.
    AIOContext& aio() { return *AIOContext::getInstance(); }

    TemporaryDirectory _directory;
    int _handle = -1;
};

TEST_F(AIOContextTest, RequestRunsBlocksInArrayOrderEachToCompletion) {
    EventRecordingFileSystem fileSystem;
    // Distinct fill bytes let each read show which of the earlier writes it saw.
    std::vector<uint8_t> first(Block, 'A'), second(Block, 'B'), tail(Block, 'T');
    std::vector<uint8_t> readAfterFirst(Block, 0), readAfterSecond(Block, 0);
    // The reads see what the writes before them in the array left, and only that.
    const AIOControlBlock blocks[] = {
        block(_handle, AIOControlBlock::Write, first.data(), 0, Block),
        block(_handle, AIOControlBlock::Read, readAfterFirst.data(), 0, Block),
        block(_handle, AIOControlBlock::Write, second.data(), 0, Block),
        block(_handle, AIOControlBlock::Read, readAfterSecond.data(), 0, Block),
        block(_handle, AIOControlBlock::Write, tail.data(), 3 * Block, Block),
    };

    aio().request(blocks, 5);

    EXPECT_EQ(readAfterFirst, first);
    EXPECT_EQ(readAfterSecond, second);
    // The transfers are compared in order, so reordering or merging the two writes at offset 0
    // would fail here.
    EXPECT_EQ(fileSystem.transfers(), (std::vector<Transfer>{
                                          {Transfer::Write, _handle, 0, Block},
                                          {Transfer::Read, _handle, 0, Block},
                                          {Transfer::Write, _handle, 0, Block},
                                          {Transfer::Read, _handle, 0, Block},
                                          {Transfer::Write, _handle, 3 * Block, Block},
                                      }));
    // Each begin is followed directly by its own end, which shows that no block started before the
    // one ahead of it had come back.
    EXPECT_THAT(fileSystem.events(),
                ::testing::ElementsAre("begin write 0", "end write 0", "begin read 0", "end read 0",
                                       "begin write 0", "end write 0", "begin read 0", "end read 0",
                                       "begin write 12288", "end write 12288"));
    EXPECT_EQ(contents(3 * Block, Block), tail);
}

TEST_F(AIOContextTest, RequestStopsAtTheFailingBlock) {
    FaultInjectingFileSystem fileSystem;
    Fault atSecondBlock = failing(Transfer::Write, -1);
    // With count -1 and the offset set to Block, only writes at 4096 fail: the first block goes
    // through, and the third would too if it were issued.
    atSecondBlock.offset = Block;
    fileSystem.inject(atSecondBlock);
    std::vector<uint8_t> data(Block, 'D');
    const AIOControlBlock blocks[] = {
        block(_handle, AIOControlBlock::Write, data.data(), 0, Block),
        block(_handle, AIOControlBlock::Write, data.data(), Block, Block),
        block(_handle, AIOControlBlock::Write, data.data(), 2 * Block, Block),
    };

    const std::optional<IOException> failure = ioExceptionOf([&] { aio().request(blocks, 3); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->offset(), Block);
    // The two writes are the one that succeeded at 0 and the one that failed at Block.
    EXPECT_EQ(fileSystem.writes().size(), 2u) << "the block after the failing one was issued";
    // The file ends after the first block, so contents returns 4096 of the 12288 bytes it asked
    // for.
    EXPECT_EQ(contents(0, 3 * Block).size(), Block) << "only the first block reached the file";
}

TEST_F(AIOContextTest, ReadFailingOnceIsRepeatedAndReturnsNormally) {
    prepare(Block, Block, 'R');
    FaultInjectingFileSystem fileSystem;
    // With count 1 only the first read fails, so the second attempt gets the 'R' bytes prepared at
    // Block.
    fileSystem.inject(failing(Transfer::Read, 1));
    std::vector<uint8_t> buffer(Block, 0);

    aio().read(_handle, buffer.data(), Block, Block);

    EXPECT_EQ(buffer, std::vector<uint8_t>(Block, 'R'));
    EXPECT_EQ(fileSystem.transfers(), (std::vector<Transfer>{{Transfer::Read, _handle, Block, Block},
                                                             {Transfer::Read, _handle, Block, Block}}));
}

TEST_F(AIOContextTest, ReadFailingTwiceRaisesIOExceptionWithoutAThirdTry) {
    prepare(0, 2 * Block, 'R');
    FaultInjectingFileSystem fileSystem;
    // Every read fails, so exactly two transfers show that a read is tried once more and then
    // raised, never a third time.
    fileSystem.inject(failing(Transfer::Read, -1, EIO));
    std::vector<uint8_t> buffer(Block, 0);

    const std::optional<IOException> failure =
        ioExceptionOf([&] { aio().read(_handle, buffer.data(), Block, Block); });

    ASSERT_TRUE(failure) << "the second failure did not propagate";
    EXPECT_STREQ(failure->name(), "IOException");
    EXPECT_EQ(failure->code(), EIO);
    EXPECT_EQ(failure->handle(), _handle);
    EXPECT_EQ(failure->offset(), Block);
    EXPECT_EQ(failure->length(), Block);
    EXPECT_EQ(fileSystem.transfers().size(), 2u);
}

TEST_F(AIOContextTest, WriteIsNotRetried) {
    FaultInjectingFileSystem fileSystem;
    fileSystem.inject(failing(Transfer::Write, 1, ENOSPC));
    std::vector<uint8_t> data(Block, 'W');

    const std::optional<IOException> failure =
        ioExceptionOf([&] { aio().write(_handle, data.data(), 0, Block); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOSPC);
    EXPECT_EQ(fileSystem.writes().size(), 1u);
    // The file was created empty and the failed write stored nothing, so reading it back gives no
    // bytes.
    EXPECT_TRUE(contents(0, Block).empty()) << "nothing may have been written";
}

TEST_F(AIOContextTest, ShortWriteRaisesIOExceptionCarryingTheBlock) {
    FaultInjectingFileSystem fileSystem;
    // 512 of the 4096 bytes are stored; a count below the length asked for must be raised, not
    // taken as done.
    fileSystem.inject(shortWrites(1, 512));
    std::vector<uint8_t> data(Block, 'S');

    const std::optional<IOException> failure =
        ioExceptionOf([&] { aio().write(_handle, data.data(), 2 * Block, Block); });

    ASSERT_TRUE(failure) << "a short write was reported as success";
    EXPECT_STREQ(failure->name(), "IOException");
    EXPECT_EQ(failure->handle(), _handle);
    EXPECT_EQ(failure->offset(), 2 * Block);
    EXPECT_EQ(failure->length(), Block);
    // file() and function() tie the exception to code inside AIOContext, not to the caller.
    EXPECT_THAT(failure->file(), ::testing::HasSubstr("aio/AIOContext"));
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("AIOContext::"));
    EXPECT_EQ(fileSystem.writes().size(), 1u);
}

TEST_F(AIOContextTest, ShortReadIsNotAnErrorAndTheRestReadsAsZeros) {
    prepare(0, 100, 'x');
    struct Case {
        uint64_t offset;
        size_t dataBytes;  // bytes of the file inside the block
    };
    // At 0 the read returns 100 bytes of 'x' and the other 3996 must be zero; at Block the file
    // holds nothing, so all 4096 bytes must change from 0xAA to zero.
    for (const Case& c : {Case{0, 100}, Case{Block, 0}}) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> buffer(Block, 0xAA);  // what a recycled buffer might hold

        aio().read(_handle, buffer.data(), c.offset, Block);

        std::vector<uint8_t> expected(Block, 0);
        std::fill_n(expected.begin(), c.dataBytes, 'x');
        EXPECT_EQ(buffer, expected);
    }
}

TEST_F(AIOContextTest, UnknownOperationCodeRaisesWithoutATransfer) {
    FaultInjectingFileSystem fileSystem;
    std::vector<uint8_t> buffer(Block, 0x55);
    // Zero, a negative code and the largest int32 must each be rejected before any transfer, with
    // the block's handle and offset in the exception.
    for (int32_t operation : {0, 3, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(operation);
        const AIOControlBlock request = block(_handle, operation, buffer.data(), Block, Block);

        const std::optional<IOException> failure = ioExceptionOf([&] { aio().request(&request, 1); });

        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->handle(), _handle);
        EXPECT_EQ(failure->offset(), Block);
    }
    // Checked once after the loop: none of the four requests reached the file system, and the
    // buffer still holds its 0x55 fill.
    EXPECT_TRUE(fileSystem.transfers().empty());
    EXPECT_EQ(buffer, std::vector<uint8_t>(Block, 0x55));
}

}  // namespace
}  // namespace vorlan

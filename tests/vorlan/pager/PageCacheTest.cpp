/*
 * Tests how the page cache hands out blocks of file pages to Page objects. Readers of a page share
 * one counted block that is read once, and a writer is registered with its thread. Readers of a
 * page with a writer get private copies. A writer of a page that readers still hold reads a fresh
 * device copy and leaves their block counted as overwritten. Released pages stay cached in a list
 * of at most five, and the oldest goes back to the memory pool. Injected faults, a gated read that
 * frees the cache mutex for other threads, and two threaded tests check consistency, while
 * TearDown checks for leaked blocks.
 */
#include "vorlan/pager/PageCache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/IOException.h"
#include "foundation/VorlanException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/vorlan/pager/PagerTestSupport.h"
#include "vorlan/pager/MemoryPool.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {

using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::MonitorCall;
using testing::MonitorRecorder;
using testing::Signal;
using testing::StorageFile;
using testing::TraceRecorder;
using testing::Transfer;

// Runs a function on a thread of the system.
class Runner : public Thread {
public:
    // start runs the stored body on the new thread, and join waits for it.
    explicit Runner(std::function<void()> body) : Thread("page cache test"), _body(std::move(body)) {}
    void run() override { _body(); }

private:
    std::function<void()> _body;
};

// Holds the first read at one device offset until the test opens the gate, so that the test can
// act while a load waits for the device.
class GatedFileSystem : public FaultInjectingFileSystem {
public:
    // _offset selects the device read to hold, and only the first read at that offset is held.
    explicit GatedFileSystem(uint64_t offset) : _offset(offset) {}

    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override {
        bool gated = false;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            // The gate is claimed under the mutex so that only one caller gets it. The wait
            // happens outside the mutex, so reads at other offsets, and later reads at this one,
            // go straight through.
            if (offset == _offset && !_used) _used = gated = true;
        }
        if (gated) {
            // arrived tells the test that the load has reached the device; open lets it go on to
            // the real read.
            arrived.set();
            open.wait();
        }
        return FaultInjectingFileSystem::pread(handle, buffer, length, offset);
    }

    Signal arrived;
    Signal open;

private:
    std::mutex _mutex;
    uint64_t _offset;
    bool _used = false;
};

// Reads through the page's own buffer, which is either the shared block or a private copy.
uint8_t byteAt(const Page& page, uint32_t offset) {
    return page.buffer().getUInt8(offset);
}

// Pages of 8 KiB in a formatted file; page n of the device is filled with byte n by hand.
class PageCacheTest : public ::testing::Test {
protected:
    static constexpr uint32_t PageSize = 8192;
    static constexpr uint32_t PageCount = 16;

    // Every byte of page n holds n, so any byte shows which page's data a block carries. Transfers
    // are cleared so that tests see only their own device reads, and the pool's in-use count
    // becomes the baseline for poolBlocks.
    void SetUp() override {
        _file.format(PageSize, PageCount);
        for (uint32_t n = 1; n <= PageCount; ++n) _file.fillPage(n, static_cast<uint8_t>(n));
        _fileSystem.clearTransfers();
        _poolInUse = MemoryPool::instance().inUseCount();
    }
    void TearDown() override {
        // clear gives the cache's blocks back to the pool; a block still counted as in use after
        // that is reported as leaked.
        _cache.clear();
        EXPECT_EQ(_poolInUse, MemoryPool::instance().inUseCount()) << "blocks leaked";
    }

    // One read of a whole page at its offset through the given handle, which is all that a single
    // load from the device should transfer.
    std::vector<Transfer> pageReads(uint32_t pageNumber, int handle) {
        return std::vector<Transfer>{
            {Transfer::Read, handle, _file.superBlock.pageOffset(pageNumber), PageSize}};
    }
    // Blocks taken from the pool since SetUp, whether held by pages or kept by the cache.
    uint32_t poolBlocks() { return MemoryPool::instance().inUseCount() - _poolInUse; }

    FaultInjectingFileSystem _fileSystem;
    StorageFile _file;
    PageCache _cache{&_file.superBlock};
    uint32_t _poolInUse = 0;
};

TEST_F(PageCacheTest, ReadersShareOneBlockReadOnceThroughTheReadHandle) {
    Page first(&_file.superBlock, &_cache);
    Page second(&_file.superBlock, &_cache);
    first.loadForRead(3);
    second.loadForRead(3);
    // Two loads of page 3 cause one device read, and it goes through the read handle.
    EXPECT_EQ(pageReads(3, _file.readHandle()), _fileSystem.transfers());
    EXPECT_EQ(first.buffer().data(), second.buffer().data());
    EXPECT_FALSE(first.isCopied());
    EXPECT_FALSE(second.isCopied());
    EXPECT_EQ(3, byteAt(second, PageSize - 1));
    // Each reader adds to the entry's count; a page that is only read has no writer and owner
    // thread 0.
    EXPECT_EQ(2u, _cache.referenceCount(3));
    EXPECT_EQ(nullptr, _cache.writer(3));
    EXPECT_EQ(0u, _cache.ownerThread(3));
    EXPECT_EQ(1u, poolBlocks());

    first.release();
    EXPECT_EQ(1u, _cache.referenceCount(3));
    EXPECT_TRUE(_cache.releasedPages().empty());
    second.release();
    EXPECT_EQ(0u, _cache.referenceCount(3));
    // Only when the count reaches zero does the page enter the released list.
    EXPECT_EQ(std::vector<uint32_t>{3}, _cache.releasedPages());
    EXPECT_EQ(1u, poolBlocks());  // kept by the cache
}

TEST_F(PageCacheTest, AReleasedPageIsTakenBackWithoutADeviceRead) {
    Page page(&_file.superBlock, &_cache);
    page.loadForRead(4);
    uint8_t* block = page.buffer().data();
    page.release();
    _fileSystem.clearTransfers();

    page.loadForWrite(4);  // a writer takes it as well, with the cache's block
    EXPECT_TRUE(_fileSystem.transfers().empty());
    EXPECT_EQ(block, page.buffer().data());
    EXPECT_TRUE(_cache.releasedPages().empty());
    EXPECT_EQ(&page, _cache.writer(4));
    // The owner is the calling thread's kernel id, as gettid returns it.
    EXPECT_EQ(static_cast<uint32_t>(::gettid()), _cache.ownerThread(4));
}

TEST_F(PageCacheTest, ASixthReleasedPagePushesTheOldestOfFiveBackToThePool) {
    Page page(&_file.superBlock, &_cache);
    std::vector<uint8_t*> blocks;
    // Loading another number through the same Page releases the previous page, so the released
    // list fills in load order.
    for (uint32_t n = 1; n <= 5; ++n) {
        page.loadForRead(n);
        blocks.push_back(page.buffer().data());
    }
    page.release();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), _cache.releasedPages());
    EXPECT_EQ(5u, poolBlocks());

    page.loadForRead(6);
    // The free count is read after page 6 took its block, so the later rise counts only the block
    // that page 1 gives back.
    const uint32_t free = MemoryPool::instance().freeCount(PageSize);
    page.release();
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5, 6}), _cache.releasedPages());
    EXPECT_EQ(5u, poolBlocks());
    EXPECT_EQ(free + 1, MemoryPool::instance().freeCount(PageSize));  // page 1's block

    _fileSystem.clearTransfers();
    page.loadForRead(1);  // no longer cached: read again
    EXPECT_EQ(pageReads(1, _file.readHandle()), _fileSystem.transfers());
    page.loadForRead(5);  // still cached, and page 1 pushed page 2 out on release
    EXPECT_EQ(blocks[4], page.buffer().data());
    // Trace: loading 5 first releases page 1, which makes six entries, so page 2 is dropped and
    // the list is {3, 4, 5, 6, 1}. Page 5 then leaves the list to be used, which leaves {3, 4, 6,
    // 1}.
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 6, 1}), _cache.releasedPages());
}

TEST_F(PageCacheTest, AWriterOfAPageInUseGetsAFreshDeviceCopyAndReadersKeepTheOldBlock) {
    TraceRecorder trace;
    Page reader(&_file.superBlock, &_cache);
    Page writer(&_file.superBlock, &_cache);
    reader.loadForRead(7);
    _fileSystem.clearTransfers();

    writer.loadForWrite(7);
    // The writer's fresh copy comes through the write handle, not from the readers' block.
    EXPECT_EQ(pageReads(7, _file.writeHandle()), _fileSystem.transfers());
    EXPECT_NE(reader.buffer().data(), writer.buffer().data());
    EXPECT_FALSE(writer.isCopied());
    EXPECT_EQ(1u, _cache.overwrittenCount());
    EXPECT_EQ(1u, _cache.referenceCount(7));
    EXPECT_EQ(&writer, _cache.writer(7));

    writer.setItemCount(99);
    EXPECT_EQ(7u, reader.itemCount() & 0xFF);  // the old block is untouched
    // Page 7 is filled with byte 7, so the reader's four-byte item count is byte 7 four times.
    EXPECT_EQ(0x07070707u, reader.itemCount());

    const uint32_t free = MemoryPool::instance().freeCount(PageSize);
    reader.release();  // the last holder of the overwritten block
    EXPECT_EQ(0u, _cache.overwrittenCount());
    EXPECT_TRUE(trace.hasLine("PageCache::release() OVERWRITE CACHED page #7 released\n"));
    EXPECT_TRUE(_cache.releasedPages().empty());  // to the pool, not the released cache
    // The overwritten block goes straight back to the pool, one more free 8 KiB block, which
    // leaves only the writer's block in use.
    EXPECT_EQ(free + 1, MemoryPool::instance().freeCount(PageSize));
    EXPECT_EQ(1u, poolBlocks());
}

TEST_F(PageCacheTest, ReadersOfAPageWithAWriterGetPrivateCopiesAsOfTheirLoad) {
    Page writer(&_file.superBlock, &_cache);
    Page reader(&_file.superBlock, &_cache);
    writer.loadForWrite(2);
    writer.setItemCount(5);  // not flushed
    _fileSystem.clearTransfers();

    reader.loadForRead(2);
    // The copy is taken from the writer's block in memory, so the device is not read.
    EXPECT_TRUE(_fileSystem.transfers().empty());
    EXPECT_TRUE(reader.isCopied());
    EXPECT_NE(writer.buffer().data(), reader.buffer().data());
    EXPECT_EQ(5u, reader.itemCount());  // the writer's change, as of the copy
    writer.setItemCount(6);
    EXPECT_EQ(5u, reader.itemCount());        // later changes do not reach it
    EXPECT_EQ(1u, _cache.referenceCount(2));  // copies are not counted
    EXPECT_EQ(2u, poolBlocks());

    reader.release();  // a copy goes straight back to the pool
    EXPECT_EQ(1u, poolBlocks());
    EXPECT_TRUE(_cache.releasedPages().empty());
    writer.release();
    EXPECT_EQ(std::vector<uint32_t>{2}, _cache.releasedPages());

    reader.loadForRead(2);  // the writer's block, unflushed changes and all, is now shared
    EXPECT_FALSE(reader.isCopied());
    EXPECT_EQ(6u, reader.itemCount());
}

TEST_F(PageCacheTest, CreatingAPageOverOneInUseOverwritesIt) {
    TraceRecorder trace;
    Page reader(&_file.superBlock, &_cache);
    Page creator(&_file.superBlock, &_cache);
    reader.loadForRead(9);
    // Creating page 9 while a reader holds it takes the same overwrite path as a writer's load.
    creator.create(PageType::Timeline, 9, 64, 0, 0, nullptr);
    EXPECT_TRUE(trace.hasLine("PageCache::allocate() OVERWRITE #9\n"));
    EXPECT_EQ(1u, _cache.overwrittenCount());
    EXPECT_EQ(&creator, _cache.writer(9));
    EXPECT_EQ(0x09090909u, reader.itemCount());
    reader.release();
    EXPECT_EQ(0u, _cache.overwrittenCount());
    // The reader's overwritten block went to the pool, not to the released list.
    EXPECT_TRUE(_cache.releasedPages().empty());

    // A released block of the number goes back to the pool: the new page replaces it.
    creator.release();
    EXPECT_EQ(std::vector<uint32_t>{9}, _cache.releasedPages());
    // poolBlocks stays 1: the released block of page 9 goes back, and the new page holds one
    // block.
    creator.create(PageType::Timeline, 9, 64, 0, 0, nullptr);
    EXPECT_TRUE(_cache.releasedPages().empty());
    EXPECT_EQ(1u, poolBlocks());
    EXPECT_EQ(0u, _cache.overwrittenCount());
}

TEST_F(PageCacheTest, AFailedReadReturnsItsBlockAndEntersNothing) {
    Fault fault;
    fault.kind = Transfer::Read;
    fault.offset = _file.superBlock.pageOffset(5);
    fault.count = -1;
    _fileSystem.inject(fault);
    // A reader load and a writer load fail the same way: the block taken for the read goes back to
    // the pool, the page keeps number 0, and no entry is made.
    for (bool readOnly : {true, false}) {
        Page page(&_file.superBlock, &_cache);
        EXPECT_THROW(page.load(5, readOnly), IOException);
        EXPECT_EQ(0u, page.pageNumber());
        EXPECT_EQ(0u, _cache.referenceCount(5));
        EXPECT_TRUE(_cache.releasedPages().empty());
        EXPECT_EQ(0u, poolBlocks());
    }
    // A writer of a page that readers hold reads a fresh copy; its failure leaves the readers be.
    _fileSystem.clearFaults();
    Page reader(&_file.superBlock, &_cache);
    reader.loadForRead(5);
    _fileSystem.inject(fault);
    Page writer(&_file.superBlock, &_cache);
    // The fresh read for the writer fails. The reader's entry keeps its count, no writer is
    // recorded and nothing is counted as overwritten.
    EXPECT_THROW(writer.loadForWrite(5), IOException);
    EXPECT_EQ(1u, _cache.referenceCount(5));
    EXPECT_EQ(nullptr, _cache.writer(5));
    EXPECT_EQ(0u, _cache.overwrittenCount());
    EXPECT_EQ(1u, poolBlocks());

    _fileSystem.clearFaults();
    // Once the fault is cleared the same writer load succeeds, so the failure left nothing in the
    // way.
    writer.loadForWrite(5);
    EXPECT_EQ(5, byteAt(writer, 200));
}

TEST_F(PageCacheTest, AFailedWriteLeavesTheCacheConsistent) {
    MonitorRecorder monitor;
    _cache.setMonitor(&monitor);
    Page writer(&_file.superBlock, &_cache);
    writer.loadForWrite(3);
    writer.setItemCount(1);
    Fault fault;
    fault.kind = Transfer::Write;
    fault.count = -1;
    _fileSystem.inject(fault);
    EXPECT_THROW(writer.flush(), IOException);
    // Only the first of the two monitor calls that a flush makes arrives, because the write threw
    // before the second.
    EXPECT_EQ((std::vector<MonitorCall>{{true, &writer, false}}), monitor.calls);
    // The writer stays registered after the failed flush, and its release then caches the block as
    // usual.
    EXPECT_EQ(&writer, _cache.writer(3));
    writer.release();
    EXPECT_EQ(std::vector<uint32_t>{3}, _cache.releasedPages());
    EXPECT_EQ(1u, poolBlocks());
    // The cache outlives the recorder on the stack, so its monitor pointer is reset before the
    // test returns.
    _cache.setMonitor(nullptr);
}

TEST_F(PageCacheTest, ClearGivesEveryBlockBackToThePool) {
    {
        Page reader(&_file.superBlock, &_cache);
        Page writer(&_file.superBlock, &_cache);
        Page released(&_file.superBlock, &_cache);
        released.loadForRead(1);
        released.release();
        reader.loadForRead(2);
        // Three blocks are now in use: page 1's released block, the reader's overwritten block and
        // the writer's fresh copy.
        writer.loadForWrite(2);  // the reader's block is now overwritten
        EXPECT_EQ(3u, poolBlocks());
        reader.release();
        writer.release();
    }
    Page held(&_file.superBlock, &_cache);
    held.loadForRead(3);
    held.release();
    _cache.clear();
    // clear returns the released blocks of pages 1, 2 and 3, and the reader's overwritten block
    // already went back on release.
    EXPECT_EQ(0u, poolBlocks());
    EXPECT_TRUE(_cache.releasedPages().empty());
    EXPECT_EQ(0u, _cache.overwrittenCount());
    EXPECT_EQ(0u, _cache.referenceCount(3));
}

TEST_F(PageCacheTest, PagesStillHeldAtClearKeepTheirBlocksUntilTheyRelease) {
    Page first(&_file.superBlock, &_cache);
    Page second(&_file.superBlock, &_cache);
    first.loadForRead(1);
    second.loadForRead(1);  // shares the block
    // clear cannot take back a block that two pages still hold.
    _cache.clear();
    EXPECT_EQ(1u, poolBlocks()) << "still held by two pages";

    Page other(&_file.superBlock, &_cache);
    other.loadForRead(2);
    EXPECT_NE(first.buffer().data(), other.buffer().data()) << "a held block is not handed out";
    first.release();
    EXPECT_EQ(2u, poolBlocks()) << "one holder is left";
    second.release();
    // When the last holder lets go, the block goes to the pool rather than to the released list,
    // because clear removed its entry.
    EXPECT_EQ(1u, poolBlocks());

    // A block released twice does not come back twice.
    uint8_t* block = other.buffer().data();
    other.release();
    // A second release of page 2's block, made straight on the cache, repeats the release that
    // other.release just made.
    _cache.release(2, block, false);
    Page a(&_file.superBlock, &_cache), b(&_file.superBlock, &_cache);
    a.loadForRead(2);  // the released block of page 2
    // If the duplicate release had also put the block into the pool, page 3 could receive the same
    // block that page 2 uses.
    b.loadForRead(3);  // a block from the pool: must not be that same one
    EXPECT_NE(a.buffer().data(), b.buffer().data());
}

TEST_F(PageCacheTest, FlushNotificationsReachTheMonitorThroughTheCache) {
    MonitorRecorder monitor;
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(2);
    page.setItemCount(3);
    page.flushDirty();  // no monitor yet
    EXPECT_TRUE(monitor.calls.empty());
    _cache.setMonitor(&monitor);
    EXPECT_EQ(&monitor, _cache.monitor());
    page.setItemCount(4);
    page.flushDirty();
    // Each flush makes a pair of calls, first with true and then with false; flushHeader's pair is
    // the only one whose last field is true.
    page.flushHeader();
    page.flush();
    EXPECT_EQ((std::vector<MonitorCall>{{true, &page, false},
                                        {false, &page, false},
                                        {true, &page, true},
                                        {false, &page, true},
                                        {true, &page, false},
                                        {false, &page, false}}),
              monitor.calls);
    _cache.setMonitor(nullptr);
}

TEST_F(PageCacheTest, PageNumbersOutsideTheStorageAreRefused) {
    Page page(&_file.superBlock, &_cache);
    // Page 0 and page PageCount + 1 = 17 lie outside the 16 formatted pages. Reader loads (null
    // writer) and writer loads are both refused before any device read or pool block.
    for (uint32_t n : {0u, PageCount + 1}) {
        for (Page* writer : {static_cast<Page*>(nullptr), &page}) {
            EXPECT_THROW(_cache.allocate(n, writer), VorlanException);
        }
    }
    EXPECT_TRUE(_fileSystem.transfers().empty());
    EXPECT_EQ(0u, poolBlocks());
}

// While a load waits for the device the cache mutex is free; what other threads did meanwhile
// decides what the waiting load gets.
class PageCacheRaceTest : public PageCacheTest {
protected:
    void SetUp() override {
        PageCacheTest::SetUp();
        // The gate holds only the first device read of page 3.
        _gate = std::make_unique<GatedFileSystem>(_file.superBlock.pageOffset(3));
    }
    void TearDown() override {
        _gate.reset();
        PageCacheTest::TearDown();
    }
    // Starts `load` on a thread and returns once it waits for the device.
    void startWaitingLoad(Runner& runner) {
        runner.start();
        _gate->arrived.wait();
    }
    // Opens the gate and joins the thread, so the checks after it see the finished load.
    void finishWaitingLoad(Runner& runner) {
        _gate->open.set();
        runner.join();
    }

    std::unique_ptr<GatedFileSystem> _gate;
};

TEST_F(PageCacheRaceTest, AWaitingReaderSharesTheBlockAnotherReaderEnteredMeanwhile) {
    Page waiting(&_file.superBlock, &_cache);
    Runner runner([&] { waiting.loadForRead(3); });
    startWaitingLoad(runner);
    Page other(&_file.superBlock, &_cache);
    other.loadForRead(3);  // goes through: the mutex is free during the waiting read
    // The other reader's entry counts 1 while the waiting load has not yet entered.
    EXPECT_EQ(1u, _cache.referenceCount(3));
    finishWaitingLoad(runner);
    EXPECT_EQ(other.buffer().data(), waiting.buffer().data());
    // On finishing, the waiting load finds the entry, drops the block it read and shares the one
    // already entered.
    EXPECT_EQ(2u, _cache.referenceCount(3));
    EXPECT_EQ(1u, poolBlocks());  // its own block went back
}

TEST_F(PageCacheRaceTest, AWaitingReaderCopiesFromAWriterThatEnteredMeanwhile) {
    Page waiting(&_file.superBlock, &_cache);
    Runner runner([&] { waiting.loadForRead(3); });
    startWaitingLoad(runner);
    Page writer(&_file.superBlock, &_cache);
    writer.loadForWrite(3);
    writer.setItemCount(42);
    finishWaitingLoad(runner);
    // On finishing, the waiting reader finds the writer and copies its current block, item count
    // 42 included.
    EXPECT_TRUE(waiting.isCopied());
    EXPECT_EQ(42u, waiting.itemCount());
    EXPECT_EQ(1u, _cache.referenceCount(3));
    // The writer's block and the copy are in use; the block the waiting load read went back.
    EXPECT_EQ(2u, poolBlocks());
}

TEST_F(PageCacheRaceTest, AWaitingWriterOverwritesTheEntryOfAReaderThatCameMeanwhile) {
    Page waiting(&_file.superBlock, &_cache);
    Runner runner([&] { waiting.loadForWrite(3); });
    startWaitingLoad(runner);
    Page reader(&_file.superBlock, &_cache);
    reader.loadForRead(3);
    finishWaitingLoad(runner);
    EXPECT_EQ(&waiting, _cache.writer(3));
    // The owner is the waiting load's thread, not the test thread that loaded the reader.
    EXPECT_EQ(runner.id(), _cache.ownerThread(3));
    EXPECT_EQ(1u, _cache.overwrittenCount());
    // The reader keeps its block, now counted as overwritten.
    EXPECT_NE(reader.buffer().data(), waiting.buffer().data());
    reader.release();
    EXPECT_EQ(0u, _cache.overwrittenCount());
}

TEST_F(PageCacheRaceTest, AWaitingLoadTakesABlockThatWasReleasedMeanwhile) {
    Page waiting(&_file.superBlock, &_cache);
    Runner runner([&] { waiting.loadForRead(3); });
    startWaitingLoad(runner);
    Page other(&_file.superBlock, &_cache);
    other.loadForRead(3);
    uint8_t* cached = other.buffer().data();
    other.release();
    EXPECT_EQ(std::vector<uint32_t>{3}, _cache.releasedPages());
    finishWaitingLoad(runner);
    // The waiting load takes the released block in place of its own read, which empties the list.
    EXPECT_EQ(cached, waiting.buffer().data());
    EXPECT_TRUE(_cache.releasedPages().empty());
    EXPECT_EQ(1u, _cache.referenceCount(3));
    EXPECT_EQ(1u, poolBlocks());
}

// A writer and a reader on two threads: every load of the reader is a consistent snapshot of
// the writer's block, and a snapshot never changes afterwards.
TEST_F(PageCacheTest, AReaderThreadSeesConsistentSnapshotsOfTheWriterThreadsPage) {
    constexpr uint32_t Rounds = 500;
    constexpr uint32_t Span = 1024;  // bytes the writer rewrites with each round's number
    Page writer(&_file.superBlock, &_cache);
    Page early(&_file.superBlock, &_cache);
    Page reader(&_file.superBlock, &_cache);
    Signal loaded, written, readerDone;
    uint32_t writerThread = 0;

    Runner writing([&] {
        writer.loadForWrite(3);
        loaded.set();
        for (uint32_t round = 1; round <= Rounds; ++round) {
            // The writer changes the span and the item count together under the page's mutex; the
            // test expects each copy to show both from the same round.
            MutexLock lock(writer.mutex());
            writer.buffer().fill(Page::IndexData, static_cast<uint8_t>(round), Span);
            writer.setItemCount(round);
        }
        written.set();
        readerDone.wait();
        writer.flushDirty();
        writer.release();
    });
    Runner reading([&] {
        loaded.wait();
        writerThread = _cache.ownerThread(3);
        // early is loaded once, before or during the rounds, and must not change while the writer
        // keeps writing.
        early.loadForRead(3);
        const uint32_t earlyCount = early.itemCount();
        const std::vector<uint8_t> earlyBytes(early.buffer().data(), early.buffer().data() + PageSize);
        uint32_t last = 0;
        for (;;) {
            reader.loadForRead(3);
            // While the writer holds the page, every reader load is a private copy.
            EXPECT_TRUE(reader.isCopied());
            // Before the writer's first round the page is still as the device holds it: every
            // byte 3, the item count field included.
            const uint32_t stored = reader.itemCount();
            const uint32_t count = stored == 0x03030303u ? 0 : stored;
            const uint8_t expected = count == 0 ? 3 : static_cast<uint8_t>(count);
            // Every 97th byte of the span is sampled and compared with the round that the copy's
            // item count names.
            for (uint32_t offset = Page::IndexData; offset < Page::IndexData + Span; offset += 97) {
                ASSERT_EQ(expected, byteAt(reader, offset)) << "torn copy at round " << count;
            }
            // A later copy never shows an older round than an earlier one.
            EXPECT_GE(count, last);
            last = count;
            if (count == Rounds) break;
        }
        // early is compared only after all rounds are written, so every change the writer made has
        // had its chance to reach it.
        written.wait();
        EXPECT_EQ(earlyCount, early.itemCount());
        EXPECT_EQ(earlyBytes, std::vector<uint8_t>(early.buffer().data(), early.buffer().data() + PageSize));
        reader.release();
        early.release();
        readerDone.set();
    });
    writing.start();
    reading.start();
    reading.join();
    readerDone.set();  // in case the reader stopped at a failed assertion
    writing.join();

    EXPECT_EQ(writing.id(), writerThread);
    // Once all three pages have let go, the writer's block is the only cached one.
    EXPECT_EQ(0u, _cache.referenceCount(3));
    EXPECT_EQ(0u, _cache.overwrittenCount());
    EXPECT_EQ(std::vector<uint32_t>{3}, _cache.releasedPages());
    EXPECT_EQ(1u, poolBlocks());
    reader.loadForRead(3);
    EXPECT_FALSE(reader.isCopied());
    EXPECT_EQ(Rounds, reader.itemCount());
    // The device byte is round 500 stored as a byte, 500 - 256 = 244, and it is present only
    // because flushDirty wrote it.
    EXPECT_EQ(static_cast<uint8_t>(Rounds),
              _file.read(_file.superBlock.pageOffset(3) + Page::IndexData, 1).at(0));  // flushed
}

// Readers sharing a block on one thread while a writer on another takes and rewrites the page:
// the readers keep the block they loaded until they let go of it.
TEST_F(PageCacheTest, ReadersOnOneThreadKeepTheirBlockWhileAWriterThreadRewritesThePage) {
    TraceRecorder trace;
    Page first(&_file.superBlock, &_cache);
    Page second(&_file.superBlock, &_cache);
    Page writer(&_file.superBlock, &_cache);
    Signal readersHold, writerDone, readersReleased;

    Runner reading([&] {
        first.loadForRead(6);
        second.loadForRead(6);
        EXPECT_EQ(first.buffer().data(), second.buffer().data());
        // The two readers on one thread share one block counted twice.
        EXPECT_EQ(2u, _cache.referenceCount(6));
        readersHold.set();
        writerDone.wait();
        EXPECT_EQ(6, byteAt(first, 500));  // the device changed, their block did not
        EXPECT_EQ(6, byteAt(second, PageSize - 1));
        first.release();
        // second still holds the overwritten block, so it stays counted after first lets go.
        EXPECT_EQ(1u, _cache.overwrittenCount());
        second.release();
        readersReleased.set();
    });
    Runner writing([&] {
        readersHold.wait();
        writer.loadForWrite(6);
        // The writer's load takes a fresh copy and marks the readers' block as overwritten.
        EXPECT_EQ(1u, _cache.overwrittenCount());
        {
            MutexLock lock(writer.mutex());
            writer.buffer().fill(0, 0x66, PageSize);
        }
        // The changed bytes reach the device while the readers still read byte 6 from their own
        // block.
        writer.flushDirty();
        writerDone.set();
        readersReleased.wait();
        writer.release();
    });
    reading.start();
    writing.start();
    reading.join();
    // Both signals are set after the reader joins, so the writer thread cannot be left waiting if
    // the readers stopped early.
    writerDone.set();
    readersReleased.set();
    writing.join();

    EXPECT_TRUE(trace.hasLine("PageCache::release() OVERWRITE CACHED page #6 released\n"));
    EXPECT_EQ(0u, _cache.overwrittenCount());
    // The writer's block, now all 0x66, is the one the cache keeps.
    EXPECT_EQ(std::vector<uint32_t>{6}, _cache.releasedPages());
    EXPECT_EQ(1u, poolBlocks());
    first.loadForRead(6);
    EXPECT_EQ(0x66, byteAt(first, 500));
    // The whole page on the device matches the flushed block.
    EXPECT_EQ(std::vector<uint8_t>(PageSize, 0x66), _file.read(_file.superBlock.pageOffset(6), PageSize));
}

}  // namespace
}  // namespace vorlan

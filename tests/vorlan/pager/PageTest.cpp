/*
 * Exercises Page against a real formatted storage file seen through a fault-injecting file system:
 * creating pages, loading whole or header-only pages through the read or the write handle, and
 * flushing whole pages, the header sector or runs of dirty sectors. The fixture formats eight
 * 8192-byte pages, attaches a MonitorRecorder to the page cache and clears the recorded transfers,
 * so each test sees only the engine I/O it causes. Tests then compare recorded writes, monitor
 * calls, cache reference counts and memory pool use against expected values. A parameterised suite
 * checks each header field against hand-written bytes in both byte orders, and smaller tests cover
 * sector sizes that do not fill the dirty mask, refused geometries and CircularPage slot
 * arithmetic.
 */
#include "vorlan/pager/Page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/IOException.h"
#include "foundation/Random.h"
#include "foundation/VorlanException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/vorlan/pager/PagerTestSupport.h"
#include "vorlan/pager/CircularPage.h"
#include "vorlan/pager/IPageInitializer.h"
#include "vorlan/pager/MemoryPool.h"
#include "vorlan/pager/PageCache.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {
namespace {

using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::MonitorCall;
using testing::MonitorRecorder;
using testing::StorageFile;
using testing::Transfer;
using Range = std::pair<uint64_t, uint64_t>;  // offset in the page, length

// Hands out the values it was given, then 0xFFFFFFFF.
class ScriptedSource : public IRandomSource {
public:
    // Installs itself as the random source at once and keeps the one it replaced, so scripted
    // values are drawn only while this object lives; nested instances restore in reverse order of
    // construction.
    explicit ScriptedSource(std::vector<uint32_t> values)
        : _values(std::move(values)), _previous(Random::setSource(this)) {}
    ~ScriptedSource() override { Random::setSource(_previous); }
    // Once the script is used up, _next stops advancing and every further draw yields 0xFFFFFFFF.
    uint32_t next() override { return _next < _values.size() ? _values[_next++] : 0xFFFFFFFF; }

private:
    std::vector<uint32_t> _values;
    size_t _next = 0;
    // The source that was active at construction, put back by the destructor.
    IRandomSource* _previous;
};

// Pages of 16 sectors of 512 bytes in a freshly formatted file; every engine transfer is recorded.
class PageTest : public ::testing::Test {
protected:
    // Matches the default sector size of StorageFile::format, so each page has 16 sectors and 16
    // dirty bits.
    static constexpr uint32_t Sector = 512;
    static constexpr uint32_t PageSize = 16 * Sector;
    // Valid page numbers run from 1 to PageCount; the refusal test uses 0 and PageCount + 1 as the
    // first numbers outside.
    static constexpr uint32_t PageCount = 8;

    // Order matters: formatting first and clearing transfers afterwards keeps the super block's
    // own I/O out of every test's records, and the pool baseline is taken after the format so leak
    // checks compare like with like.
    void SetUp() override {
        _file.format(PageSize, PageCount);
        _cache.setMonitor(&_monitor);
        _fileSystem.clearTransfers();
        _poolInUse = MemoryPool::instance().inUseCount();
    }
    // Runs after the test body, when its local pages are already destroyed and have handed their
    // blocks to the cache.
    void TearDown() override { _cache.clear(); }

    // The engine's writes, as ranges inside page `pageNumber`.
    std::vector<Range> pageWrites(uint32_t pageNumber) {
        // Each write is made relative to the page start, e.g. a write at pageOffset(3) + 512 of
        // 512 bytes becomes {512, 512}; every write is also expected to go through the write
        // handle.
        std::vector<Range> ranges;
        for (const Transfer& t : _fileSystem.writes()) {
            EXPECT_EQ(_file.writeHandle(), t.handle);
            ranges.emplace_back(t.offset - _file.superBlock.pageOffset(pageNumber), t.length);
        }
        return ranges;
    }
    // A flush is expected to report exactly two monitor calls, started then finished, with the
    // same page and the same header-only flag.
    std::vector<MonitorCall> flushCalls(const Page* page, bool headerOnly) {
        return {{true, page, headerOnly}, {false, page, headerOnly}};
    }
    // Writing one byte at the start of the sector dirties exactly that sector's bit, e.g. sector 7
    // touches byte 3584; the write is made while holding the page mutex.
    static void markSector(Page& page, uint32_t sector) {
        MutexLock lock(page.mutex());
        page.buffer().fill(sector * Sector, 0x5A, 1);
    }

    // Declared before _file, so it is constructed before the storage file opens its handles and is
    // destroyed after they are closed.
    FaultInjectingFileSystem _fileSystem;
    StorageFile _file;
    // Relies on _file being declared, and so constructed, before the cache that points at its
    // super block.
    PageCache _cache{&_file.superBlock};
    MonitorRecorder _monitor;
    // Blocks the pool had out after SetUp; a test that ends with the same count returned every
    // block it took.
    uint32_t _poolInUse = 0;
};

TEST_F(PageTest, CreateInitialisesTheHeaderOfPart21) {
    // The second scripted value is the one expected as the page checksum, and it appears on the
    // device as 78 56 34 12 at offset 60.
    ScriptedSource random({0, 0x12345678});  // a zero checksum is drawn again
    Page page(&_file.superBlock, &_cache);
    // Arguments, as the checks below confirm: type, page number 2, item size 64, previous page 1,
    // previous checksum 0xAAAA5555, and no initializer.
    page.create(PageType::Media, 2, 64, 1, 0xAAAA5555, nullptr);

    EXPECT_EQ(2u, page.pageNumber());
    EXPECT_FALSE(page.isReadOnly());
    EXPECT_FALSE(page.isHeaderOnly());
    EXPECT_FALSE(page.isCopied());
    EXPECT_EQ(PageType::Media, page.type());
    EXPECT_EQ(1u, page.previous());
    EXPECT_EQ(0u, page.next());
    EXPECT_EQ(64u, page.itemSize());
    EXPECT_EQ(0u, page.itemCount());
    // The serialised header below stores 0x80 here, so item data starts at byte 128 of the page.
    EXPECT_EQ(Page::IndexData, page.firstItemOffset());
    EXPECT_EQ(Page::IndexData, page.lastItemOffset());
    EXPECT_EQ(0u, page.firstItemID());
    EXPECT_EQ(0u, page.lastItemID());
    EXPECT_EQ(0u, page.itemMask());
    EXPECT_EQ(0x12345678u, page.checksum());
    EXPECT_EQ(0xAAAA5555u, page.previousChecksum());
    EXPECT_EQ(Page::InvalidPageChecksum, page.nextChecksum());
    EXPECT_EQ(_file.superBlock.checksum(), page.superChecksum());
    EXPECT_EQ(0u, page.auxiliary());
    EXPECT_EQ(Page::IndexData, page.buffer().position());
    EXPECT_EQ(Page::IndexData, page.usedSize());
    // Worked number: (8192 - 128) / 64 = 126 items.
    EXPECT_EQ((PageSize - Page::IndexData) / 64, page.capacity());
    // Sixteen digits, one per sector, with a single bit set: create marks only one sector dirty.
    EXPECT_EQ("0b1000000000000000", [&] {
        FormatableBuffer<64> text;
        page.buffer().mask().toString(text);
        return std::string(text.text());
    }());
    // Registered as the writer of page 2; nothing reached the device.
    EXPECT_EQ(1u, _cache.referenceCount(2));
    EXPECT_EQ(&page, _cache.writer(2));
    // create builds the page in memory only; the header reaches the device on the flush below.
    EXPECT_TRUE(_fileSystem.transfers().empty());

    // On the device, little-endian as this super block says.
    page.flushDirty();
    const std::vector<uint8_t> header = _file.read(_file.superBlock.pageOffset(2), 84);
    // The expected bytes copy 52 to 59 and the time stamp at 72 to 75 from what was read, so those
    // bytes are not checked, while every other field is compared byte for byte in little-endian
    // order.
    const uint32_t super = _file.superBlock.checksum();
    // clang-format off
    const std::vector<uint8_t> expected = {
        'M', 'D', 'E', 'A',       0, 0, 0, 0,  // type, reserved
        0x01, 0, 0, 0,            0, 0, 0, 0,  // previous, next
        0x40, 0, 0, 0,            0, 0, 0, 0,  // itemSize, itemCount
        0x80, 0, 0, 0,            0x80, 0, 0, 0,  // firstItemOffset, lastItemOffset
        0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0, 0, 0,  // firstItemID, lastItemID
        0, 0, 0, 0,                            // itemMask
        header[52], header[53], header[54], header[55], header[56], header[57], header[58], header[59],
        0x78, 0x56, 0x34, 0x12,   0x55, 0x55, 0xAA, 0xAA,  // checksum, previousChecksum
        0, 0, 0, 0,               header[72], header[73], header[74], header[75],  // nextChecksum, timeStamp
        static_cast<uint8_t>(super), static_cast<uint8_t>(super >> 8), static_cast<uint8_t>(super >> 16),
        static_cast<uint8_t>(super >> 24),     // superChecksum
        0, 0, 0, 0,                            // auxiliary
    };
    // clang-format on
    EXPECT_EQ(expected, header);
}

TEST_F(PageTest, TheInitializerRunsBeforeThePageIsRegistered) {
    struct Initializer : IPageInitializer {
        explicit Initializer(PageCache& cache) : cache(cache) {}
        void run(Page& page) override {
            // The count seen from inside run shows whether create has registered the page with the
            // cache yet; a value set in run must also survive create.
            referencesDuringRun = cache.referenceCount(page.pageNumber());
            page.setItemCount(3);
        }
        PageCache& cache;
        // Starts at 99, so an initializer that never ran cannot pass the zero check.
        uint32_t referencesDuringRun = 99;
    } initializer(_cache);
    Page page(&_file.superBlock, &_cache);
    page.create(PageType::Timeline, 4, 64, 0, 0, &initializer);
    EXPECT_EQ(0u, initializer.referencesDuringRun);
    EXPECT_EQ(3u, page.itemCount());
    EXPECT_EQ(1u, _cache.referenceCount(4));
}

// After the initializer throws, the page must hold no page number, the cache no reference and the
// pool no extra block.
TEST_F(PageTest, AFailingInitializerLeavesThePageEmptyAndTheBlockInThePool) {
    struct Failing : IPageInitializer {
        void run(Page&) override { THROW_VORLAN(VorlanError::WriteError); }
    } initializer;
    Page page(&_file.superBlock, &_cache);
    EXPECT_THROW(page.create(PageType::Timeline, 4, 64, 0, 0, &initializer), VorlanException);
    EXPECT_EQ(0u, page.pageNumber());
    EXPECT_EQ(0u, _cache.referenceCount(4));
    EXPECT_EQ(_poolInUse, MemoryPool::instance().inUseCount());
}

TEST_F(PageTest, PageNumbersOutsideTheStorageAreRefusedBeforeAnyTransfer) {
    // Every operation that takes a page number is tried with 0, PageCount + 1 and the largest
    // uint32_t, each expected to raise PageLoadError.
    const std::vector<std::pair<const char*, std::function<void(Page&, uint32_t)>>> operations = {
        {"loadForRead", [](Page& p, uint32_t n) { p.loadForRead(n); }},
        {"loadForWrite", [](Page& p, uint32_t n) { p.loadForWrite(n); }},
        {"loadHeader(read handle)", [](Page& p, uint32_t n) { p.loadHeader(n, true); }},
        {"loadHeader", [](Page& p, uint32_t n) { p.loadHeader(n); }},
        {"create", [](Page& p, uint32_t n) { p.create(PageType::Timeline, n, 64, 0, 0, nullptr); }},
    };
    for (const auto& [name, operation] : operations) {
        for (uint32_t n : {0u, PageCount + 1, 0xFFFFFFFFu}) {
            Page page(&_file.superBlock, &_cache);
            // The page holds page 1 when the bad call comes, so the check below also shows that
            // the old block is released and the page left empty on refusal.
            page.loadForWrite(1);  // whatever it held is released first
            try {
                operation(page, n);
                ADD_FAILURE() << name << " of page " << n << " did not raise";
            } catch (const VorlanException& e) {
                EXPECT_EQ(VorlanError::PageLoadError, e.code()) << name << " " << n;
            }
            EXPECT_EQ(0u, page.pageNumber()) << name << " " << n;
            // Together with the transfer check below, this shows a flush of an empty page makes no
            // transfer.
            page.flush();  // an empty page writes nothing
        }
    }
    // Only the loads of page 1 may appear: no bad page number may reach the device, not even as a
    // read.
    for (const Transfer& t : _fileSystem.transfers()) {
        EXPECT_EQ(_file.superBlock.pageOffset(1), t.offset) << "only page 1 was ever touched";
    }
    // Released blocks sit in the cache until it is cleared; only then can the pool count return to
    // the baseline.
    _cache.clear();
    EXPECT_EQ(_poolInUse, MemoryPool::instance().inUseCount());
}

TEST_F(PageTest, FlushWritesTheWholePageInOneRequest) {
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(3);
    // Dropping the load's read so that only the flush's transfers are compared.
    _fileSystem.clearTransfers();
    // Dirties only the header, yet flush is expected to write all 8192 bytes in one request and to
    // clear every dirty bit.
    page.setItemCount(1);
    page.flush();
    EXPECT_EQ((std::vector<Range>{{0, PageSize}}), pageWrites(3));
    EXPECT_FALSE(page.buffer().mask().isAnySet());
    EXPECT_EQ(flushCalls(&page, false), _monitor.calls);
}

TEST_F(PageTest, FlushHeaderWritesTheHeaderSector) {
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(3);
    _fileSystem.clearTransfers();
    // Sector 7 is dirty too, but flushHeader is expected to write the header sector alone and
    // still clear the whole mask, sector 7's bit included.
    markSector(page, 0);
    markSector(page, 7);
    page.flushHeader();
    EXPECT_EQ((std::vector<Range>{{0, Sector}}), pageWrites(3));
    EXPECT_FALSE(page.buffer().mask().isAnySet());
    EXPECT_EQ(flushCalls(&page, true), _monitor.calls);
}

// Sectors to mark dirty and the writes expected, as offset and length inside the page.
struct DirtyCase {
    std::vector<uint32_t> sectors;
    std::vector<Range> writes;
};

TEST_F(PageTest, FlushDirtyWritesTheRunsOfDirtySectorsInOrderAndTheHeaderAfterAllOfThem) {
    // Non-header runs are written in ascending order, adjacent sectors merged, and a dirty header
    // sector last: {0, 1, 5} gives sector 1 at 512, sector 5 at 2560 and then the header at 0; {3,
    // 4, 9} merges 3 and 4 into {1536, 1024}. Only when all 16 are dirty does a single {0, 8192}
    // write result.
    const DirtyCase cases[] = {
        {{}, {}},
        {{0, 1, 5}, {{512, 512}, {2560, 512}, {0, 512}}},
        {{0}, {{0, 512}}},
        {{5}, {{2560, 512}}},
        {{3, 4, 9}, {{1536, 1024}, {4608, 512}}},
        {{0, 1, 2, 15}, {{512, 1024}, {7680, 512}, {0, 512}}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{512, 7680}}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{0, 8192}}},  // flush()
    };
    for (const DirtyCase& c : cases) {
        Page page(&_file.superBlock, &_cache);
        page.loadForWrite(2);
        _fileSystem.clearTransfers();
        _monitor.calls.clear();
        for (uint32_t sector : c.sectors) markSector(page, sector);
        page.flushDirty();
        EXPECT_EQ(c.writes, pageWrites(2)) << c.sectors.size() << " dirty sectors";
        EXPECT_FALSE(page.buffer().mask().isAnySet());
        // With nothing dirty, flushDirty must not call the monitor at all.
        EXPECT_EQ(c.sectors.empty() ? std::vector<MonitorCall>{} : flushCalls(&page, false), _monitor.calls);
    }
}

TEST_F(PageTest, FourBytesAtOffset510DirtyTheFirstTwoSectors) {
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(2);
    _fileSystem.clearTransfers();
    {
        MutexLock lock(page.mutex());
        // 510 + 4 = 514 crosses the 512-byte boundary, so both sector 0 and sector 1 become dirty.
        page.buffer().putUInt32(510, 0xA1B2C3D4);
    }
    EXPECT_TRUE(page.buffer().mask().test(0));
    EXPECT_TRUE(page.buffer().mask().test(1));
    EXPECT_FALSE(page.buffer().mask().test(2));
    page.flushDirty();
    // Sector 1 first, then the header sector, as in the dirty-run cases; the device then holds the
    // value little-endian.
    EXPECT_EQ((std::vector<Range>{{512, 512}, {0, 512}}), pageWrites(2));
    EXPECT_EQ((std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}),
              _file.read(_file.superBlock.pageOffset(2) + 510, 4));
}

TEST_F(PageTest, ReadOnlyPagesWriteNothing) {
    Page page(&_file.superBlock, &_cache);
    page.loadForRead(2);
    EXPECT_TRUE(page.isReadOnly());
    page.setItemCount(4);  // alone on its block here; a shared block must not be written
    page.flush();
    page.flushDirty();
    page.flushHeader();
    EXPECT_TRUE(_fileSystem.writes().empty());
    EXPECT_TRUE(_monitor.calls.empty());
}

// Sectors 0 and 5 are dirty; the fault hits the write at 5 * 512 = 2560, which comes before the
// header write.
TEST_F(PageTest, AFailedWriteKeepsTheSectorsDirtyForTheNextFlush) {
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(2);
    markSector(page, 0);
    markSector(page, 5);
    Fault fault;
    fault.kind = Transfer::Write;
    fault.offset = _file.superBlock.pageOffset(2) + 2560;
    _fileSystem.inject(fault);
    _fileSystem.clearTransfers();
    // The failure stops the flush: the monitor sees only the start, both dirty bits stay set and
    // the page keeps its number.
    EXPECT_THROW(page.flushDirty(), IOException);
    EXPECT_EQ((std::vector<MonitorCall>{{true, &page, false}}), _monitor.calls);
    EXPECT_TRUE(page.buffer().mask().test(0));
    EXPECT_TRUE(page.buffer().mask().test(5));
    EXPECT_EQ(2u, page.pageNumber());

    _fileSystem.clearTransfers();
    page.flushDirty();  // the fault was for one write only
    // The retry repeats both writes in the same order, sector 5 then the header.
    EXPECT_EQ((std::vector<Range>{{2560, 512}, {0, 512}}), pageWrites(2));
}

TEST_F(PageTest, LoadHeaderReadsOneSectorThroughTheChosenHandle) {
    // Filler 0xEE everywhere except the type bytes at 0 and auxiliary 9 at PageLayout::Auxiliary,
    // so unchanged filler can be recognised after the write back.
    std::vector<uint8_t> sector(Sector, 0xEE);
    std::memcpy(sector.data(), "TIML", 4);
    const uint8_t auxiliary[4] = {0x09, 0, 0, 0};
    std::memcpy(sector.data() + PageLayout::Auxiliary, auxiliary, 4);
    _file.write(_file.superBlock.pageOffset(5), sector);

    Page page(&_file.superBlock, &_cache);
    // loadHeader returns the auxiliary field; with the second argument true it makes one read of
    // one sector through the read handle.
    EXPECT_EQ(9u, page.loadHeader(5, true));
    EXPECT_EQ(
        (std::vector<Transfer>{{Transfer::Read, _file.readHandle(), _file.superBlock.pageOffset(5), Sector}}),
        _fileSystem.transfers());
    EXPECT_TRUE(page.isHeaderOnly());
    EXPECT_TRUE(page.isReadOnly());
    EXPECT_EQ(PageType::Timeline, page.type());
    // A header-only page holds HeaderSize bytes, so any access beyond them throws instead of
    // reading stale memory.
    EXPECT_EQ(PageLayout::HeaderSize, page.buffer().size());
    EXPECT_THROW(page.buffer().getUInt32(PageLayout::HeaderSize), Exception);
    page.flush();
    EXPECT_TRUE(_fileSystem.writes().empty());

    _fileSystem.clearTransfers();
    // Without the flag the write handle is used and the page is writable.
    EXPECT_EQ(9u, page.loadHeader(5));
    EXPECT_EQ(_file.writeHandle(), _fileSystem.transfers().at(0).handle);
    EXPECT_FALSE(page.isReadOnly());
    page.setItemCount(2);
    _fileSystem.clearTransfers();
    page.flushDirty();
    // A full 512-byte sector is written although the buffer holds only HeaderSize bytes; the check
    // below shows bytes past the header go back unchanged.
    EXPECT_EQ((std::vector<Range>{{0, Sector}}), pageWrites(5));
    EXPECT_EQ(flushCalls(&page, false), _monitor.calls);
    // flush of a header-only page writes its one sector only, never what lies beyond it.
    _fileSystem.clearTransfers();
    _monitor.calls.clear();
    page.flush();
    EXPECT_EQ((std::vector<Range>{{0, Sector}}), pageWrites(5));
    EXPECT_EQ(flushCalls(&page, true), _monitor.calls);

    // The rest of the sector went back as it was read.
    std::vector<uint8_t> expected = sector;
    const uint8_t itemCount[4] = {0x02, 0, 0, 0};
    // itemCount sits at offset 20 and is stored little-endian here.
    std::memcpy(expected.data() + 20, itemCount, 4);
    EXPECT_EQ(expected, _file.read(_file.superBlock.pageOffset(5), Sector));

    // The block goes back to the pool, not to the cache.
    page.release();
    EXPECT_EQ(0u, page.pageNumber());
    // A header-only block is returned straight to the pool, so the cache records no released page.
    EXPECT_TRUE(_cache.releasedPages().empty());
    EXPECT_EQ(_poolInUse, MemoryPool::instance().inUseCount());
}

TEST_F(PageTest, AFailedHeaderReadReturnsTheBlockAndPassesTheExceptionOn) {
    Fault fault;
    fault.kind = Transfer::Read;
    // With count -1 the fault does not wear off after one transfer: both the read and its repeat
    // fail.
    fault.count = -1;
    _fileSystem.inject(fault);
    Page page(&_file.superBlock, &_cache);
    EXPECT_THROW(page.loadHeader(3, true), IOException);
    EXPECT_EQ(0u, page.pageNumber());
    EXPECT_EQ(2u, _fileSystem.transfers().size());  // the read and its one repeat
    EXPECT_EQ(_poolInUse, MemoryPool::instance().inUseCount());
}

TEST_F(PageTest, ReleaseHandsTheBlockToTheCacheAndEmptiesThePage) {
    {
        Page page(&_file.superBlock, &_cache);
        page.loadForWrite(6);
        page.release();
        EXPECT_EQ(0u, page.pageNumber());
        EXPECT_FALSE(page.isReadOnly());
        // Any field access on a released page throws.
        EXPECT_THROW(page.itemCount(), Exception);  // no stale block behind a released page
        page.release();                             // twice is harmless
        page.loadForRead(7);
    }  // the destructor releases page 7
    // The cache records releases in order: page 6 by release, page 7 by the destructor.
    EXPECT_EQ((std::vector<uint32_t>{6, 7}), _cache.releasedPages());
    EXPECT_EQ(0u, _cache.referenceCount(7));
}

// Page header fields against bytes written by hand from the page header table.
struct HeaderField {
    const char* name;
    uint32_t offset;
    uint64_t value;
    std::vector<uint8_t> littleEndian;
    std::vector<uint8_t> bigEndian;
    std::function<void(Page&, uint64_t)> set;
    std::function<uint64_t(const Page&)> get;
};

// Narrows the value to 32 bits; every value in the table given to a 32-bit field fits.
std::function<void(Page&, uint64_t)> set32(void (Page::*setter)(uint32_t)) {
    return [setter](Page& page, uint64_t value) { (page.*setter)(static_cast<uint32_t>(value)); };
}
std::function<void(Page&, uint64_t)> set64(void (Page::*setter)(uint64_t)) {
    return [setter](Page& page, uint64_t value) { (page.*setter)(value); };
}
// Member-function pointers let one table entry drive any getter through the same std::function
// type.
std::function<uint64_t(const Page&)> get32(uint32_t (Page::*getter)() const) {
    return [getter](const Page& page) { return (page.*getter)(); };
}
std::function<uint64_t(const Page&)> get64(uint64_t (Page::*getter)() const) {
    return [getter](const Page& page) { return (page.*getter)(); };
}

// Built once on first use; offsets run from 8 to 80, leaving bytes 0 to 7 and 52 to 59 outside the
// table. Worked example: lastItemOffset 0x1F80 is 80 1F 00 00 little-endian, and timeStamp 86400
// is 0x015180.
const std::vector<HeaderField>& headerFields() {
    // clang-format off
    static const std::vector<HeaderField> fields = {
        {"previous", 8, 0x102, {0x02, 0x01, 0, 0}, {0, 0, 0x01, 0x02},
         set32(&Page::setPrevious), get32(&Page::previous)},
        {"next", 12, 0x203, {0x03, 0x02, 0, 0}, {0, 0, 0x02, 0x03},
         set32(&Page::setNext), get32(&Page::next)},
        {"itemSize", 16, 64, {0x40, 0, 0, 0}, {0, 0, 0, 0x40},
         set32(&Page::setItemSize), get32(&Page::itemSize)},
        {"itemCount", 20, 1, {0x01, 0, 0, 0}, {0, 0, 0, 0x01},
         set32(&Page::setItemCount), get32(&Page::itemCount)},
        {"firstItemOffset", 24, 0x80, {0x80, 0, 0, 0}, {0, 0, 0, 0x80},
         set32(&Page::setFirstItemOffset), get32(&Page::firstItemOffset)},
        {"lastItemOffset", 28, 0x1F80, {0x80, 0x1F, 0, 0}, {0, 0, 0x1F, 0x80},
         set32(&Page::setLastItemOffset), get32(&Page::lastItemOffset)},
        {"firstItemID", 32, 0x0102030405060708,
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         set64(&Page::setFirstItemID), get64(&Page::firstItemID)},
        {"lastItemID", 40, 0x1112131415161718,
         {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18},
         set64(&Page::setLastItemID), get64(&Page::lastItemID)},
        {"itemMask", 48, 0x80000001, {0x01, 0, 0, 0x80}, {0x80, 0, 0, 0x01},
         set32(&Page::setItemMask), get32(&Page::itemMask)},
        {"checksum", 60, 0xCAFEBABE, {0xBE, 0xBA, 0xFE, 0xCA}, {0xCA, 0xFE, 0xBA, 0xBE},
         set32(&Page::setChecksum), get32(&Page::checksum)},
        {"previousChecksum", 64, 0x0BADF00D, {0x0D, 0xF0, 0xAD, 0x0B}, {0x0B, 0xAD, 0xF0, 0x0D},
         set32(&Page::setPreviousChecksum), get32(&Page::previousChecksum)},
        {"nextChecksum", 68, 0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE}, {0xDE, 0xAD, 0xBE, 0xEF},
         set32(&Page::setNextChecksum), get32(&Page::nextChecksum)},
        {"timeStamp", 72, 86400, {0x80, 0x51, 0x01, 0}, {0, 0x01, 0x51, 0x80},
         set32(&Page::setTimeStamp), get32(&Page::timeStamp)},
        {"superChecksum", 76, 0x12345678, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78},
         set32(&Page::setSuperChecksum), get32(&Page::superChecksum)},
        {"auxiliary", 80, 7, {0x07, 0, 0, 0}, {0, 0, 0, 0x07},
         set32(&Page::setAuxiliary), get32(&Page::auxiliary)},
    };
    // clang-format on
    return fields;
}

// Parameter: the super block's endian marker (non-zero: little-endian pages, 0: big-endian).
class PageHeaderByteOrderTest : public ::testing::TestWithParam<uint32_t> {
protected:
    static constexpr uint32_t PageSize = 8192;

    // Four pages whose byte order follows the parameter, with the super block written by hand
    // rather than by format.
    void SetUp() override { _file.formatByHand(PageSize, 4, GetParam(), 0x600DF00D); }
    // A zero endian marker selects big-endian pages; any other value selects little-endian.
    bool bigEndian() const { return GetParam() == 0; }
    const std::vector<uint8_t>& bytesOf(const HeaderField& field) const {
        return bigEndian() ? field.bigEndian : field.littleEndian;
    }

    FaultInjectingFileSystem _fileSystem;
    StorageFile _file;
    PageCache _cache{&_file.superBlock};
};

// Fills a header from the table bytes of the chosen order, then reads it back both as a whole page
// and as a header only; each getter must yield the table value.
TEST_P(PageHeaderByteOrderTest, FieldsWrittenByHandReadBack) {
    std::vector<uint8_t> header(PageLayout::HeaderSize, 0);
    std::memcpy(header.data(), "TIML", 4);  // never swapped
    for (const HeaderField& field : headerFields()) {
        std::copy(bytesOf(field).begin(), bytesOf(field).end(), header.begin() + field.offset);
    }
    _file.write(_file.superBlock.pageOffset(3), header);

    for (bool headerOnly : {false, true}) {
        Page page(&_file.superBlock, &_cache);
        // A whole-page load returns the auxiliary field too, so both paths are expected to yield
        // 7.
        const uint32_t auxiliary = headerOnly ? page.loadHeader(3, true) : page.loadForRead(3);
        EXPECT_EQ(7u, auxiliary);
        EXPECT_EQ(PageType::Timeline, page.type());
        for (const HeaderField& field : headerFields()) {
            EXPECT_EQ(field.value, field.get(page)) << field.name << (headerOnly ? " (header only)" : "");
        }
    }
    // The whole-page load left its block in the cache; clearing it returns the block.
    _cache.clear();
}

// Applies every setter and checks the flushed header byte for byte; page 2 was never written
// before, so each byte outside the fields and the type must read back as zero.
TEST_P(PageHeaderByteOrderTest, SettersWriteTheBytesOfTheTable) {
    Page page(&_file.superBlock, &_cache);
    page.loadForWrite(2);
    page.setType(PageType::Timeline);
    for (const HeaderField& field : headerFields()) field.set(page, field.value);
    _fileSystem.clearTransfers();
    page.flushDirty();
    // All fields lie inside sector 0, so exactly one write is expected.
    EXPECT_EQ(1u, _fileSystem.writes().size());  // the header sector alone

    const std::vector<uint8_t> header = _file.read(_file.superBlock.pageOffset(2), PageLayout::HeaderSize);
    EXPECT_EQ((std::vector<uint8_t>{'T', 'I', 'M', 'L'}),
              std::vector<uint8_t>(header.begin(), header.begin() + 4));
    std::vector<bool> covered(PageLayout::HeaderSize, false);
    // The four type bytes were checked separately and are marked covered.
    for (int i = 0; i < 4; ++i) covered[i] = true;
    for (const HeaderField& field : headerFields()) {
        const std::vector<uint8_t>& bytes = bytesOf(field);
        EXPECT_EQ(bytes, std::vector<uint8_t>(header.begin() + field.offset,
                                              header.begin() + field.offset + bytes.size()))
            << field.name;
        for (size_t i = 0; i < bytes.size(); ++i) covered[field.offset + i] = true;
    }
    for (uint32_t i = 0; i < PageLayout::HeaderSize; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(0, header[i]) << "byte " << i << " was not to be written";
        }
    }
    page.release();
    _cache.clear();
}

// Runs each byte-order test twice: 0xFFFFFFFF names the little-endian run and 0 the big-endian
// run.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PageHeaderByteOrderTest, ::testing::Values(0xFFFFFFFFu, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("BigEndian") : std::string("LittleEndian");
                         });

// Six sectors of 2048 bytes: the mask has a byte of which two bits are never used.
TEST(PageSectorTest, SectorsThatDoNotFillTheMaskStillFlushExactly) {
    FaultInjectingFileSystem fileSystem;
    StorageFile file;
    // 12288 / 2048 = 6 sectors, so the mask is one byte with two bits that stand for no sector.
    file.format(12288, 4, 2048);
    PageCache cache(&file.superBlock);
    Page page(&file.superBlock, &cache);
    page.loadForWrite(2);
    EXPECT_EQ(1u, page.buffer().mask().byteCount());
    EXPECT_EQ(2048u, page.buffer().unitSize());
    const uint64_t base = file.superBlock.pageOffset(2);

    fileSystem.clearTransfers();
    // Offset 10240 is sector 5; only that sector is written, and the header stays clean so it is
    // not written.
    page.buffer().putUInt32(5 * 2048, 1);
    page.flushDirty();
    EXPECT_EQ((std::vector<Transfer>{{Transfer::Write, file.writeHandle(), base + 10240, 2048}}),
              fileSystem.writes());

    fileSystem.clearTransfers();
    page.buffer().fill(0, 0, 12288);  // every sector dirty, yet the mask byte is 0x3F
    page.flushDirty();
    // Unlike the 16-sector case, a fully dirty six-sector page is not written in one request:
    // sectors 1 to 5 go as one run of 10240 bytes from 2048, then the header, and the two unused
    // bits add nothing past the page.
    EXPECT_EQ((std::vector<Transfer>{{Transfer::Write, file.writeHandle(), base + 2048, 10240},
                                     {Transfer::Write, file.writeHandle(), base, 2048}}),
              fileSystem.writes());
    page.release();
    cache.clear();
}

TEST(PageGeometryTest, PagesNeedASuperBlockWithAPageSizeAndASectorSizeThatDividesIt) {
    {
        // A super block that was never loaded has no page size, so even a header-only load must be
        // refused.
        StorageFile file;  // never loaded: no pages at all
        PageCache cache(&file.superBlock);
        Page page(&file.superBlock, &cache);
        EXPECT_THROW(page.loadHeader(1, true), VorlanException);
    }
    // Each sector size here is expected to be refused for an 8192-byte page: zero, 64, one that
    // does not divide it, and one larger than the page.
    for (uint32_t sectorSize : {0u, 64u, 3000u, 16384u}) {
        FaultInjectingFileSystem fileSystem;
        StorageFile file;
        file.format(8192, 4, sectorSize);
        fileSystem.clearTransfers();
        PageCache cache(&file.superBlock);
        Page page(&file.superBlock, &cache);
        // Baseline for this geometry, so the check below shows a refused operation keeps no block.
        const uint32_t inUse = MemoryPool::instance().inUseCount();
        for (int operation = 0; operation < 3; ++operation) {
            try {
                if (operation == 0) page.loadHeader(1, true);
                if (operation == 1) page.loadForWrite(1);
                if (operation == 2) page.create(PageType::Timeline, 1, 64, 0, 0, nullptr);
                ADD_FAILURE() << "sector size " << sectorSize << ", operation " << operation;
            } catch (const VorlanException& e) {
                EXPECT_EQ(VorlanError::InvalidStorage, e.code()) << "sector size " << sectorSize;
            }
        }
        // Transfers were cleared after formatting, so this shows the refusal comes before any
        // device access.
        EXPECT_TRUE(fileSystem.transfers().empty()) << "sector size " << sectorSize;
        EXPECT_EQ(inUse, MemoryPool::instance().inUseCount());
    }
}

// Offsets of fixed-size records: 8 slots of 1000 bytes fit into an 8192-byte page, 64 bytes
// are left over.
TEST(CircularPageTest, RecordsWrapRoundInsideThePage) {
    StorageFile file;
    file.format(8192, 4);
    PageCache cache(&file.superBlock);
    CircularPage ring(&file.superBlock, &cache);
    ring.create(PageType::Log, 2, 1000, 0, 0, nullptr);
    // Worked number: 8192 - 128 = 8064 bytes after the header hold 8 records of 1000, leaving 64.
    ASSERT_EQ(8u, ring.capacity());

    EXPECT_EQ(1128u, ring.nextOffset(128));
    EXPECT_EQ(7128u, ring.nextOffset(6128));
    // 7128 + 1000 = 8128 and a record there would end at 9128, past 8192, so the next offset wraps
    // to the first slot at 128.
    EXPECT_EQ(128u, ring.nextOffset(7128));  // 8128 would leave no room for a whole record

    // Slot s starts at 128 + 1000 * s; index i lands in slot (6 + i) mod 8, e.g. index 2 gives
    // slot 0 at 128 and index 9 gives slot 7 at 7128.
    ring.setFirstItemOffset(6128);  // the oldest record is in slot 6
    const std::pair<uint32_t, uint32_t> slots[] = {{0, 6128}, {1, 7128}, {2, 128},
                                                   {3, 1128}, {9, 7128}, {10, 128}};
    for (const auto& [index, offset] : slots) EXPECT_EQ(offset, ring.offsetOf(index)) << "index " << index;
    ring.setLastItemOffset(2128);
    ring.setItemCount(5);
    // The ring's used size follows the last item offset set just before, 2128, not 128 + 5 * 1000.
    EXPECT_EQ(2128u, ring.usedSize());

    // The plain page counts on from the first record and adds the header to the records.
    Page plain(&file.superBlock, &cache);
    plain.create(PageType::Timeline, 3, 64, 0, 0, nullptr);
    plain.setItemCount(5);
    // 128 + 3 * 64 = 320, and the used size is 128 + 5 * 64 = 448.
    EXPECT_EQ(128u + 3 * 64, plain.offsetOf(3));
    EXPECT_EQ(128u + 5 * 64, plain.usedSize());

    // Item sizes and offsets from the device that make no ring are refused.
    ring.setFirstItemOffset(100);
    EXPECT_THROW(ring.offsetOf(0), VorlanException);
    // An item size of zero gives no slots, and 8192 leaves no room after the header, so both are
    // refused.
    ring.setItemSize(0);
    EXPECT_THROW(ring.offsetOf(0), VorlanException);
    EXPECT_THROW(ring.nextOffset(128), VorlanException);
    ring.setItemSize(8192);
    EXPECT_THROW(ring.nextOffset(128), VorlanException);
    // Both pages are released before the cache is cleared so their blocks reach it first.
    ring.release();
    plain.release();
    cache.clear();
}

}  // namespace
}  // namespace vorlan

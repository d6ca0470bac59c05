/*
 * Exercises FileStorage on real files in a temporary directory: formatting, opening, closing, page
 * allocation and flushing, time stamp tracking, refusal of foreign or damaged files, version
 * upgrade, read-only opens and the playback queries. The fixture creates one file per test, gives
 * the storage a 1 GiB size and a ManualClock, and builds it over a CurrentFileSystem. A
 * FaultInjectingFileSystem created later, within a scope, then sees and can fail the storage's
 * transfers. Because the storage queues its writes, tests call awaitWrites before comparing
 * recorded writes. Traces are checked through a CapturingTraceSink that is alive while the traced
 * call runs.
 */
#include "vorlan/Storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/SystemException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/CurrentFileSystem.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/AutoIncreasingFreePageAllocator.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/IStorageListener.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/pager/Page.h"
#include "vorlan/playback/ResultSet.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;
using testing::FaultInjectingFileSystem;
using testing::ManualClock;
using testing::Transfer;

// With 512 KiB pages this size gives the 2047 pages the tests expect. The tests are consistent
// with 8192 bytes plus n pages giving n pages: floor((1073741824 - 8192) / 524288) = 2047.
constexpr uint64_t kGiB = 1ull << 30;

// The format used throughout: 512 KiB pages and a Backup recorder type. Only
// FormatOverAnOpenedStorageStartsClean also formats with 4096-byte pages.
FormatParameters converterParameters() {
    FormatParameters parameters;
    parameters.pageSize = 524288;
    parameters.recorderType = RecorderType::Backup;
    return parameters;
}

// Writes `bytes` at `offset` of the file behind the engine's back.
void patchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Goes through the raw system calls rather than IFileSystem, so an active
    // FaultInjectingFileSystem neither records nor fails these writes.
    const int handle = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    ::close(handle);
}

// Turns storage notifications into strings, so a test can compare the whole sequence. A usage
// event reads "usage free/total".
class RecordingListener : public IStorageListener {
public:
    void usage(Storage&, uint32_t freePages, uint32_t pages) override {
        events.push_back("usage " + std::to_string(freePages) + "/" + std::to_string(pages));
    }
    void formatStarted(Storage&) override { events.push_back("formatStarted"); }
    void formatEnded(Storage&) override { events.push_back("formatEnded"); }
    void recordingSectionChanged(Storage&, uint32_t) override {}
    void trackDeleted(Storage&, const PageType&) override { events.push_back("trackDeleted"); }
    std::vector<std::string> events;
};

class StorageTest : public ::testing::Test {
protected:
    // Each test starts from a newly created file. setSize and setClock come before any open or
    // format, which read them.
    void SetUp() override {
        _path = _directory.file("out.kvf");
        File::create(_path, 1);
        _storage.setSize(kGiB);
        _storage.setClock(&_clock);
    }
    // What the converter does with a fresh file: open fails, so format.
    void formatFresh() {
        ASSERT_FALSE(_storage.open(_path));
        _storage.format(converterParameters());
    }
    // A page bound to the storage's current super block and cache. Create it only after a format
    // or open has set them up.
    Page newPage() { return Page(&_storage.superBlock(), &_storage.pageCache()); }

    testing::TemporaryDirectory _directory;
    std::string _path;
    ManualClock _clock;
    // The tests install fault-injecting file systems while the storage is open.
    testing::CurrentFileSystem _currentFileSystem;
    FileStorage _storage{_currentFileSystem};
};

// Format reports exactly one start and one end, with no usage events. A reopen finds the same
// repository ID, item ID counter and page count, and no tracks.
TEST_F(StorageTest, FreshFileFormatsClosesAndReopens) {
    RecordingListener listener;
    _storage.addListener(&listener);
    formatFresh();
    EXPECT_EQ((std::vector<std::string>{"formatStarted", "formatEnded"}), listener.events);
    EXPECT_TRUE(_storage.isValid());
    EXPECT_FALSE(_storage.isCorrupted());
    EXPECT_EQ(2047u, _storage.pageCount());
    EXPECT_EQ(524288u, _storage.pageSize());
    EXPECT_EQ(1u, _storage.superBlock().itemIDBase());
    EXPECT_EQ(RecorderType::Backup, _storage.recordType());
    EXPECT_EQ(1u, _storage.itemIDCounter());
    EXPECT_FALSE(_storage.isStorageLogEnabled());
    EXPECT_TRUE(_storage.isAbleTo(VorlanAbility::Journaling));
    const UniqueID repository = _storage.repositoryID();
    EXPECT_TRUE(_storage.close(true));
    EXPECT_FALSE(_storage.isOpen());

    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(1u, _storage.itemIDCounter());
    EXPECT_EQ(2047u, _storage.pageCount());
    EXPECT_EQ(repository, _storage.repositoryID());
    EXPECT_EQ(0u, _storage.superBlock().trackCount()) << "no page is written by format";
    EXPECT_TRUE(_storage.close(true));
}

// Five things that are not a usable storage: the fixture's created but never formatted file,
// random bytes, a valid storage with four bytes at offset 16 overwritten, a missing file and a
// file in a missing directory. Each open must return false without throwing. close(true) must
// still return true, also on an object that never opened anything.
TEST_F(StorageTest, OpenRefusesWhatIsNotAStorageWithoutRaising) {
    // A file of random bytes.
    const std::string random = _directory.file("random.kvf");
    File::create(random, 0);
    std::vector<uint8_t> noise(10000);
    // A fixed seed makes the noise identical on every run.
    std::mt19937 generator(7);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(generator());
    patchFile(random, 0, noise);

    // A storage whose version is from the future.
    const std::string future = _directory.file("future.kvf");
    File::create(future, 1);
    {
        FileStorage storage;
        storage.setSize(kGiB);
        EXPECT_FALSE(storage.open(future));
        storage.format(converterParameters());
        EXPECT_TRUE(storage.close(true));
    }
    patchFile(future, 16, {0, 0, 0, 5});

    for (const std::string& path :
         {_path, random, future, _directory.file("missing.kvf"), _directory.file("no/such/dir.kvf")}) {
        FileStorage storage;
        storage.setSize(kGiB);
        bool opened = true;
        EXPECT_NO_THROW(opened = storage.open(path)) << path;
        EXPECT_FALSE(opened) << path;
        EXPECT_TRUE(storage.close(true)) << path;
    }
    FileStorage neverOpened;
    EXPECT_TRUE(neverOpened.close(true));
}

// 499 nextItemID calls take the counter from 1 to 500. Reformatting sets the base to the counter
// (500) and continues at 501. A second object reads 500 from the file and uses it as the base, so
// IDs are not reused across objects.
TEST_F(StorageTest, FormatOverAValidStorageKeepsItemIDsRunning) {
    formatFresh();
    for (int i = 1; i < 500; ++i) _storage.nextItemID();
    ASSERT_EQ(500u, _storage.itemIDCounter());
    _storage.format(converterParameters());
    EXPECT_EQ(500u, _storage.superBlock().itemIDBase());
    EXPECT_EQ(501u, _storage.itemIDCounter());
    EXPECT_TRUE(_storage.close(true));

    // A storage object that never opened the device still does not reuse its IDs.
    FileStorage other;
    other.setSize(kGiB);
    ASSERT_TRUE(other.open(_path));
    EXPECT_EQ(500u, other.itemIDCounter());
    other.format(converterParameters());
    EXPECT_EQ(500u, other.superBlock().itemIDBase());
    EXPECT_TRUE(other.close(true));
}

// Allocation hands out pages 1, 2, 3 and reports usage after each one: 2047 - 1 = 2046 free, then
// 2045, then 2044.
TEST_F(StorageTest, PagesAreHandedOutInOrderAndTheFirstFlushIsJournaled) {
    RecordingListener listener;
    _storage.addListener(&listener);
    formatFresh();
    listener.events.clear();
    EXPECT_EQ(1u, _storage.allocatePage(PageType::Timeline));
    EXPECT_EQ(2u, _storage.allocatePage(PageType::Media));
    EXPECT_EQ(3u, _storage.allocatePage(PageType::Media));
    EXPECT_EQ((std::vector<std::string>{"usage 2046/2047", "usage 2045/2047", "usage 2044/2047"}),
              listener.events);

    Page page = newPage();
    page.create(PageType::Media, 2, 64, 0, 0, nullptr);
    page.setItemMask(1);
    // The checksum is taken before the flush. The super block's item 0 must later hold exactly
    // this value as the chain end's checksum.
    const uint32_t stamp = page.checksum();
    const int handle = _storage.writeHandle();
    // Page 2 starts one page past page 1, which starts at 4096. This fits page n at 4096 + (n - 1)
    // * 524288.
    const uint64_t pageOffset = 4096 + 524288;
    // Only the header sector is dirty (512 bytes on ext4, more where the file system says so).
    const uint64_t sector = _storage.superBlock().ioMinBlockSize();
    {
        FaultInjectingFileSystem fileSystem;
        _storage.flushPage(&page);
        _storage.awaitWrites();
        // The track list names the page before the page itself is written.
        const std::vector<Transfer> expected = {{Transfer::Write, handle, 0, 4096},
                                                {Transfer::Write, handle, pageOffset, sector}};
        EXPECT_EQ(expected, fileSystem.writes());
    }
    // After the first flush, the super block and the track registry both record page 2 as the end
    // of the Media chain.
    EXPECT_EQ(2u, _storage.superBlock().lastPageNumber(PageType::Media));
    EXPECT_EQ(stamp, _storage.superBlock().item(0).lastPageChecksum());
    ASSERT_TRUE(_storage.trackRegistry().find(PageType::Media).has_value());
    EXPECT_EQ(2u, _storage.trackRegistry().find(PageType::Media)->lastPage());

    // Changing the mask dirties the header sector again. Because the chain already ends at this
    // page, the second flush is a single sector write.
    page.setItemMask(2);
    {
        FaultInjectingFileSystem fileSystem;
        _storage.flushPage(&page);
        _storage.awaitWrites();
        const std::vector<Transfer> expected = {{Transfer::Write, handle, pageOffset, sector}};
        EXPECT_EQ(expected, fileSystem.writes()) << "the second flush is a plain write";
    }
    page.release();
    EXPECT_TRUE(_storage.close(true));

    // The chain survives a reopen.
    ASSERT_TRUE(_storage.open(_path)) << _storage.openFailure();
    EXPECT_EQ(2u, _storage.superBlock().lastPageNumber(PageType::Media));
    EXPECT_TRUE(_storage.close(true));
}

// 8192 + 3 * 524288 bytes give exactly 3 pages. The fourth allocation finds none free: it returns
// 0, and the trace shows that the overwrite path ran and reclaimed nothing.
TEST_F(StorageTest, RunningOutOfPagesReturnsZero) {
    _storage.setSize(8192 + 3 * 524288);
    formatFresh();
    EXPECT_EQ(3u, _storage.pageCount());
    EXPECT_EQ(1u, _storage.allocatePage(PageType::Media));
    EXPECT_EQ(2u, _storage.allocatePage(PageType::Media));
    EXPECT_EQ(3u, _storage.allocatePage(PageType::Media));
    CapturingTraceSink trace;
    EXPECT_EQ(0u, _storage.allocatePage(PageType::Media));
    EXPECT_TRUE(trace.contains("OVERWRITE: 0 pages removed"));
    EXPECT_TRUE(_storage.close(false));
}

// Cases pair up: the smaller page count has no room and the count one higher has room. Video at
// 1000 bytes needs 3 pages. At dataArea - 63 = 524097 bytes it needs 4, with or without pre-event.
// TextIn needs 3 like Video. Data needs 4.
TEST_F(StorageTest, HasSpaceForCountsAPageForEveryTrackThatNeedsOne) {
    // On a fresh storage the frame's own track, the timeline and the recording table all start a
    // page; a payload that overfills a page with its header takes a second media page, and data
    // also start the data index.
    constexpr uint32_t dataArea = 524288 - 128;
    struct Case {
        uint32_t pages;
        uint16_t type;
        uint32_t payload;
        bool toPreEvent;
        bool room;
    };
    for (const Case& c :
         {Case{2, MediaType::Video, 1000, false, false}, Case{3, MediaType::Video, 1000, false, true},
          Case{3, MediaType::Video, dataArea - 63, false, false},
          Case{4, MediaType::Video, dataArea - 63, false, true},
          Case{3, MediaType::Video, dataArea - 63, true, false},
          Case{4, MediaType::Video, dataArea - 63, true, true}, Case{2, MediaType::TextIn, 10, false, false},
          Case{3, MediaType::TextIn, 10, false, true}, Case{3, MediaType::Data, 10, false, false},
          Case{4, MediaType::Data, 10, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.pages << " pages, type " << c.type << ", payload " << c.payload
                                          << (c.toPreEvent ? ", pre-event" : ""));
        // Each case formats its own file, named after its parameters, so no case sees pages of
        // another.
        _path = _directory.file("room" + std::to_string(c.pages) + "-" + std::to_string(c.type) + "-" +
                                std::to_string(c.payload) + (c.toPreEvent ? "p" : "") + ".kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{c.pages} * 524288);
        formatFresh();
        // Confirms the size arithmetic: 8192 + pages * 524288 bytes format to exactly `pages` free
        // pages.
        ASSERT_EQ(c.pages, _storage.freePageCount());
        MediaElement frame;
        frame.setMediaType(c.type);
        frame.setDataSize(c.payload);
        EXPECT_EQ(c.room, _storage.hasSpaceFor(frame, 1, c.toPreEvent));
        EXPECT_TRUE(_storage.close(false));
    }
}

TEST_F(StorageTest, FailingPageWriteRaisesAndCloseStillReleases) {
    formatFresh();
    const uint32_t number = _storage.allocatePage(PageType::Media);
    Page page = newPage();
    page.create(PageType::Media, number, 64, 0, 0, nullptr);
    page.setItemCount(1);
    FaultInjectingFileSystem fileSystem;
    testing::Fault everyWrite;
    // With count -1 the fault stays in force. The later flush and the close below fail with the
    // same error.
    everyWrite.count = -1;
    everyWrite.error = ENOSPC;
    fileSystem.inject(everyWrite);
    // The page's writes are queued: their failure is raised by the page write itself or, at the
    // latest, once the storage waits for its writes (every flush does).
    try {
        _storage.flushPage(&page);
        _storage.awaitWrites();
        FAIL() << "nothing raised";
    } catch (const SystemException& e) {
        EXPECT_EQ(ENOSPC, e.code());
    }
    // Raised again by every later page write: what had to follow the failed write never goes.
    try {
        _storage.flushPage(&page);
        FAIL() << "nothing raised";
    } catch (const SystemException& e) {
        EXPECT_STREQ("SystemException", e.name());
        EXPECT_EQ(ENOSPC, e.code());
        // The second failure is raised by flushPage itself, whose function name the exception
        // carries.
        EXPECT_NE(nullptr, std::strstr(e.function(), "Storage::flushPage"));
    }
    page.release();
    // The open time written after format is still to go out, so the flush at close fails.
    EXPECT_FALSE(_storage.close(true));
    EXPECT_FALSE(_storage.isOpen());
    EXPECT_EQ(0u, _storage.superBlock().pageSize());
}

TEST_F(StorageTest, CloseDoesNotFlushAFileThatWasDeleted) {
    formatFresh();
    // The file is unlinked while open. The close must then succeed without issuing a single write.
    ASSERT_EQ(0, ::unlink(_path.c_str()));
    FaultInjectingFileSystem fileSystem;
    EXPECT_TRUE(_storage.close(true));
    EXPECT_TRUE(fileSystem.writes().empty());
}

TEST_F(StorageTest, TimeStampContinuesFromTheBootTimeAndNeverGoesBack) {
    formatFresh();
    const DateTime now = _clock.nowUtc();
    // The boot time is set an hour back with basis 100. The reopen adds the elapsed 3600 seconds:
    // 100 + 3600 = 3700. It then stores now as the new boot time, with 3700 as its basis.
    _storage.superBlock().setBootTime(now.addSeconds(-3600), 100);
    _storage.superBlock().commit();
    EXPECT_TRUE(_storage.close(false));

    CapturingTraceSink trace;
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(3700u, _storage.timeStamp());
    EXPECT_TRUE(trace.contains("[OPEN] diff_time_stamp = 3600"));
    EXPECT_EQ(now, _storage.superBlock().bootTime());
    EXPECT_EQ(3700u, _storage.superBlock().timeStampBasis());

    // 5500 of clock advance adds 5 to the stamp (3700 to 3705). The remainder below a whole second
    // does not count.
    _clock.advance(5500);
    _storage.checkClock();
    EXPECT_EQ(3705u, _storage.timeStamp());
    EXPECT_FALSE(trace.contains("[TIME CHANGE] "));

    // Someone sets the wall clock back an hour.
    const DateTime earlier = _clock.nowUtc().addSeconds(-3600);
    _clock.setWallClock(earlier);
    FaultInjectingFileSystem fileSystem;
    // The clock now reads earlier than the boot time. The stamp stays at 3705, boot time and basis
    // are rebased to the new clock and 3705, and only the super block header, at least 512 bytes,
    // is written.
    _storage.checkClock();
    EXPECT_EQ(3705u, _storage.timeStamp()) << "the stamp does not go back";
    FormatableBuffer<64> expectedLine("[TIME CHANGE] ");
    expectedLine.append(earlier);
    EXPECT_TRUE(trace.contains(expectedLine.text()));
    EXPECT_EQ(earlier, _storage.superBlock().bootTime());
    EXPECT_EQ(3705u, _storage.superBlock().timeStampBasis());
    const uint64_t headerLength = std::max<uint32_t>(512, _storage.superBlock().ioMinBlockSize());
    const std::vector<Transfer> header = {{Transfer::Write, _storage.writeHandle(), 0, headerLength}};
    _storage.awaitWrites();
    EXPECT_EQ(header, fileSystem.writes());

    // From the new basis, 2000 more gives 3707.
    _clock.advance(2000);
    _storage.checkClock();
    EXPECT_EQ(3707u, _storage.timeStamp());
    EXPECT_TRUE(_storage.close(true));
}

TEST_F(StorageTest, BootTimeInTheFutureKeepsTheBasis) {
    formatFresh();
    // A boot time 600 seconds ahead of the clock: at open the basis 40 is kept as the stamp
    // instead of being advanced.
    _storage.superBlock().setBootTime(_clock.nowUtc().addSeconds(600), 40);
    _storage.superBlock().commit();
    EXPECT_TRUE(_storage.close(false));
    CapturingTraceSink trace;
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(40u, _storage.timeStamp());
    EXPECT_TRUE(
        trace.contains("[OPEN] boot_time (2020/06/01 12:10:00) >= current_time (2020/06/01 12:00:00)"));
    EXPECT_TRUE(_storage.close(false));
}

// Each row damages a freshly formatted storage in a different way. It then commits the super
// block, empties the cache and closes without flushing, so the file holds exactly that damage. The
// reopen must refuse, report corruption and trace "[OPEN FAIL] corrupted".
TEST_F(StorageTest, StoragesThatFailTheCheckAreNotOpened) {
    const struct {
        const char* what;
        std::function<void(Storage&)> damage;
    } cases[] = {
        {"a chain end that was never written",
         [](Storage& storage) { storage.updateTrackLast(PageType::Media, 7, 0x1234); }},
        {"a pending journal",
         [](Storage& storage) {
             Page page(&storage.superBlock(), &storage.pageCache());
             page.create(PageType::Journal, 5, 16, 0, 0, nullptr);
             page.setItemCount(1);
             page.flush();
             storage.updateTrackLast(PageType::Journal, 5, page.checksum());
         }},
        {"a single-page chain with a successor",
         [](Storage& storage) {
             Page page(&storage.superBlock(), &storage.pageCache());
             page.create(PageType::Event, 6, 16, 0, 0, nullptr);
             page.setNext(9);
             page.flush();
             storage.updateTrackLast(PageType::Event, 6, page.checksum());
         }},
    };
    for (const auto& c : cases) {
        // The row's index (0, 1 or 2) gives each row its own file.
        const std::string path =
            _directory.file(std::string("damaged-") + std::to_string(&c - cases) + ".kvf");
        File::create(path, 1);
        {
            FileStorage storage;
            storage.setSize(kGiB);
            ASSERT_FALSE(storage.open(path));
            storage.format(converterParameters());
            c.damage(storage);
            storage.superBlock().commit();
            storage.pageCache().clear();
            EXPECT_TRUE(storage.close(false));
        }
        FileStorage storage;
        storage.setSize(kGiB);
        CapturingTraceSink trace;
        EXPECT_FALSE(storage.open(path)) << c.what;
        EXPECT_TRUE(storage.isCorrupted()) << c.what;
        EXPECT_TRUE(trace.contains("[OPEN FAIL] corrupted")) << c.what;
        EXPECT_TRUE(storage.close(true));
    }
}

TEST_F(StorageTest, VersionTwoStorageIsUpgradedOnOpen) {
    formatFresh();
    Page page = newPage();
    // A flushed FreePageList page 4 plus version 2 in the super block. The open must upgrade to
    // version 3 and build a FreePageList track item from page 4 and the checksum taken here. A
    // second reopen shows the upgrade was written to the file.
    page.create(PageType::FreePageList, 4, 4, 0, 0, nullptr);
    page.flush();
    const uint32_t stamp = page.checksum();
    page.release();
    _storage.superBlock().setVersion(2);
    _storage.superBlock().setFreePageNumber(4);
    _storage.superBlock().commit();
    EXPECT_TRUE(_storage.close(false));

    CapturingTraceSink trace;
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(3u, _storage.superBlock().version());
    EXPECT_TRUE(trace.contains("[MIGRATE] to ver.3"));
    ASSERT_TRUE(_storage.trackRegistry().find(PageType::FreePageList).has_value());
    EXPECT_EQ(TrackListItem(PageType::FreePageList, 0xFFFFFFFF, 4, 4, stamp, stamp),
              *_storage.trackRegistry().find(PageType::FreePageList));
    EXPECT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(3u, _storage.superBlock().version()) << "the upgrade reached the device";
    ASSERT_TRUE(_storage.trackRegistry().find(PageType::FreePageList).has_value()) << "with its track list";
    EXPECT_TRUE(_storage.close(true));
}

// The storage description is traced on every successful open. It names the Backup type, page size
// and count, and the absence of tracks.
TEST_F(StorageTest, InformationDumpAtOpen) {
    formatFresh();
    EXPECT_TRUE(_storage.close(true));
    CapturingTraceSink trace;
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_TRUE(trace.contains("[Storage Info]---------------------------------------------"));
    EXPECT_TRUE(trace.contains("Record Type      :BKUP"));
    EXPECT_TRUE(trace.contains("Endian           : Little Endian"));
    EXPECT_TRUE(trace.contains("Page Size        : 512K"));
    EXPECT_TRUE(trace.contains("Page Count       : 2047"));
    EXPECT_TRUE(trace.contains(" NO TRACK"));
    EXPECT_TRUE(_storage.close(true));
}

}  // namespace
}  // namespace vorlan

namespace vorlan {
namespace {

// First a storage of ten 4096-byte pages, six of them allocated and flushed. After the reopen,
// loading page 1 puts a 4096-byte block in the cache.
TEST_F(StorageTest, FormatOverAnOpenedStorageStartsClean) {
    // A small-page storage with a chain, opened (its pages pass through the cache) ...
    _storage.setSize(8192 + 10 * 4096ull);
    ASSERT_FALSE(_storage.open(_path));
    FormatParameters small;
    small.pageSize = 4096;
    _storage.format(small);
    for (int i = 0; i < 6; ++i) {
        const uint32_t number = _storage.allocatePage(PageType::Media);
        Page page = newPage();
        page.create(PageType::Media, number, 64, 0, 0, nullptr);
        _storage.flushPage(&page);
    }
    EXPECT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path)) << _storage.openFailure();
    {
        Page reader = newPage();
        reader.load(1, true);
    }
    EXPECT_EQ(4u, _storage.freePageCount()) << "six of ten pages lie in the file";

    // ... formatted again: every page is free, numbering starts over, and no block of the old
    // page size is handed to a page of the new one.
    _storage.setSize(8192 + 10 * 524288ull);
    // Reformatting with 512 KiB pages frees all ten pages and starts numbering at 1. Filling the
    // last 8 bytes of the 524288-byte page checks that page 1's buffer is full size, not the
    // cached 4096-byte block.
    _storage.format(converterParameters());
    EXPECT_EQ(10u, _storage.freePageCount());
    EXPECT_EQ(1u, _storage.allocatePage(PageType::Media));
    Page page = newPage();
    page.load(1, false);
    page.buffer().fill(524288 - 8, 0xAB, 8);
    EXPECT_EQ(0xAB, page.buffer().getUInt8(524288 - 1));
    page.release();
    EXPECT_TRUE(_storage.close(false));
}

TEST_F(StorageTest, SetSizeBoundsTheAllocator) {
    FileStorage storage;
    // 0x40000000 is kGiB and gives a limit of 2047 pages. A size of 4096 leaves the limit
    // unchanged.
    storage.setSize(0x40000000);
    EXPECT_EQ(2047u, static_cast<AutoIncreasingFreePageAllocator&>(storage.freePageAllocator()).limit());
    storage.setSize(4096);
    EXPECT_EQ(2047u, static_cast<AutoIncreasingFreePageAllocator&>(storage.freePageAllocator()).limit())
        << "a size of one super block leaves the limit";
}

TEST_F(StorageTest, ReadOnlyFileOpensReadOnlyAndClosesCleanly) {
    formatFresh();
    EXPECT_TRUE(_storage.close(true));
    // Mode 0444 makes the open take no write handle. The storage still opens with its 2047 pages,
    // and the close writes nothing.
    ASSERT_EQ(0, ::chmod(_path.c_str(), 0444));
    FaultInjectingFileSystem fileSystem;
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_LT(_storage.writeHandle(), 0);
    EXPECT_EQ(2047u, _storage.pageCount());
    EXPECT_TRUE(_storage.close(true)) << "nothing to write back";
    EXPECT_TRUE(fileSystem.writes().empty());
}

TEST_F(StorageTest, OpenReadOnlyHoldsNoWritableHandleAndWritesNothing) {
    // A writable file, so that nothing but the read-only open keeps the storage from writing
    // (an ordinary open would upgrade, rewrite the boot time and flush at close).
    const testing::RecordedStorage recorded(_directory.file("recorded.kvf"), 60);
    const std::vector<uint8_t> before = testing::RecordedStorage::contents(recorded.path());
    FaultInjectingFileSystem fileSystem;
    FileStorage storage;

    ASSERT_TRUE(storage.openReadOnly(recorded.path()));

    EXPECT_LT(storage.writeHandle(), 0);
    EXPECT_TRUE(storage.trackRegistry().hasTrack(PageType::Media)) << "the storage is there to be read";
    EXPECT_TRUE(storage.close(true)) << "asked to flush, it has nothing to write";
    // Every open issued during the read-only open asks for O_RDONLY access, and the file's bytes
    // are unchanged afterwards.
    for (const testing::OpenCall& call : fileSystem.opens()) {
        EXPECT_EQ(O_RDONLY, call.flags & O_ACCMODE) << call.path;
    }
    EXPECT_TRUE(fileSystem.writes().empty());
    EXPECT_EQ(before, testing::RecordedStorage::contents(recorded.path()));
}

TEST_F(StorageTest, FormatRecordsTheClockInBothTimes) {
    // Formatting under this clock stores the same eight bytes at offsets 72 and 120 of the first
    // 4096 bytes. So for this clock the local format time and the UTC boot time agree.
    ManualClock clock(DateTime(2011, 2, 3, 4, 5, 6));
    _storage.setClock(&clock);
    formatFresh();
    EXPECT_TRUE(_storage.close(false));
    std::vector<uint8_t> block(4096);
    const int handle = ::open(_path.c_str(), O_RDONLY);
    ASSERT_EQ(4096, ::pread(handle, block.data(), block.size(), 0));
    ::close(handle);
    const std::vector<uint8_t> expectedTime = {0x07, 0xDB, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06};
    EXPECT_EQ(expectedTime, std::vector<uint8_t>(block.begin() + 72, block.begin() + 80))
        << "formatted (local)";
    EXPECT_EQ(expectedTime, std::vector<uint8_t>(block.begin() + 120, block.begin() + 128)) << "boot (UTC)";
}

// The playback queries: a storage that is not open answers nothing; an open one gives each
// timeline record's frame back, and refuses a record whose frame is not where it says.
TEST(StorageQueriesTest, AClosedStorageAnswersNothing) {
    // A storage that never opened anything: each query returns false, empty or null, and clears
    // its output arguments. preparerParameter still reads 1000, and newResultSet still returns an
    // object.
    FileStorage storage;
    RecordingTableElement entry;
    PagePosition position;
    bool beyond = true;
    bool limitReached = true;
    MediaElement header;
    std::vector<uint8_t> payload{1};
    std::vector<EventElement> events;
    EXPECT_TRUE(storage.recordingSections().empty());
    EXPECT_FALSE(storage.recordingSection(0).has_value());
    EXPECT_FALSE(
        storage.firstRecordingEntryAfter(0, RecordingSection::AnySection, 1, Interval(), entry, false));
    EXPECT_FALSE(storage.lastRecordingEntryBefore(UINT64_MAX, RecordingSection::AnySection, 1, Interval(),
                                                  entry, false));
    EXPECT_FALSE(storage.findTimelinePosition(0, 1, Interval(), position));
    EXPECT_FALSE(storage.findEndPosition(0, 1, Interval(), position, beyond));
    EXPECT_FALSE(storage.readMedia(TimelineElement(), header, payload));
    EXPECT_TRUE(payload.empty());
    storage.events(EventQuery(), 0, events, false, limitReached);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(limitReached);
    EXPECT_TRUE(storage.eventCalendar().empty());
    EXPECT_TRUE(storage.textInSections().empty());
    EXPECT_TRUE(storage.dataSections().empty());
    EXPECT_TRUE(storage.lastTimelinePosition(MediaType::Video, 1).isNull());
    EXPECT_EQ(0u, storage.firstTimelineMediaID());
    EXPECT_EQ(1000u, storage.preparerParameter());
    EXPECT_NE(nullptr, storage.newResultSet());
}

TEST(StorageQueriesTest, EachTimelineRecordGivesItsFrameBack) {
    testing::TemporaryDirectory directory;
    // A file recorded with 120 frames, opened read-only. Each timeline record's frame must read
    // back with a matching media ID and a total size equal to header plus payload.
    const testing::RecordedStorage recorded(directory.file("recorded.kvf"), 120);
    FileStorage storage;
    storage.setSize(testing::RecordedStorage::DeviceSize);
    ASSERT_TRUE(storage.openReadOnly(recorded.path()));
    ASSERT_EQ(1u, storage.recordingSections().size());
    TrackIterator timeline(storage, PageType::Timeline);
    uint32_t frames = 0;
    for (bool more = timeline.first(); more; more = timeline.next()) {
        TimelineElement record;
        ASSERT_TRUE(timeline.read(record));
        MediaElement header;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(storage.readMedia(record, header, payload)) << "frame " << frames;
        EXPECT_EQ(record.mediaID(), header.mediaID());
        EXPECT_EQ(record.mediaSize(), header.headerSize() + payload.size());
        // The recorded payload is bytes i * 7 of its position.
        for (size_t i = 0; i < header.dataSize(); i += 97) ASSERT_EQ(static_cast<uint8_t>(i * 7), payload[i]);
        // At frame 5 the same record with the next media ID must be refused, and the payload must
        // be left empty.
        if (frames == 5) {
            TimelineElement elsewhere = record;
            elsewhere.setMediaID(record.mediaID() + 1);
            EXPECT_FALSE(storage.readMedia(elsewhere, header, payload)) << "another frame's ID";
            EXPECT_TRUE(payload.empty());
        }
        ++frames;
    }
    EXPECT_EQ(120u, frames);
    storage.close(false);
}

}  // namespace
}  // namespace vorlan

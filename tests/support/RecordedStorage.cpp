/*
 * Builds a small storage file by recording through the engine, and gives tests static helpers that
 * walk a page chain or read, patch and cut the file's raw bytes. The constructor formats a fresh
 * file, feeds it video frames through a Recorder driven by a manual clock, and closes the storage
 * with flushing. Only after that does it append the "h264" tail, so the tail follows everything
 * the storage wrote. The counters and the first and last IDs and times it keeps are those of
 * accepted frames. The helpers work on the closed file: chain opens its own read-only FileStorage,
 * and the patch and read helpers go around the engine with POSIX calls in little-endian order.
 */
#include "tests/support/RecordedStorage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "tests/support/ManualClock.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace vorlan::testing {

RecordedStorage::RecordedStorage(const std::string& path, uint32_t frames) : _path(path) {
    File::create(path, 1);
    ManualClock clock;
    {
        FileStorage storage;
        storage.setSize(DeviceSize);
        storage.setClock(&clock);
        // A failed expectation here only records the failure; formatting goes on either way.
        EXPECT_FALSE(storage.open(path)) << "a fresh file holds no storage";
        FormatParameters parameters;
        parameters.pageSize = PageSize;
        parameters.recorderType = RecorderType::Backup;
        parameters.description = "recorded by a test";
        storage.format(parameters);

        Recorder recorder;
        recorder.start(&storage, 0, true);
        const DateTime start(2026, 1, 1, 10, 0, 0);
        std::vector<uint8_t> payload(4000);
        // The byte pattern wraps at 256: for example i = 40 gives 280, stored as 24.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
        // Per frame k, key groups hold ten frames (k = 23 is group 2, sequence 3), and the time
        // moves one second every five frames. The data size runs from 200 to 1699: k = 3 gives 200
        // + 393 = 593, and k = 12 gives 200 + 1572 % 1500 = 272.
        for (uint32_t k = 0; k < frames; ++k) {
            MediaElement frame;
            frame.setMediaType(MediaType::Video);
            frame.setKeyGroup(k / 10);
            frame.setSequence(static_cast<uint16_t>(k % 10));
            frame.setMask(BitMask32(1));
            frame.setDateTime(start.addSeconds(static_cast<int32_t>(k / 5)));
            frame.setWidth(704);
            frame.setHeight(480);
            // Sizes that do not divide the page, so that payloads spill now and then.
            frame.setDataSize(200 + (k * 131) % 1500);
            frame.setExtraSize(28);
            frame.setData(payload.data());
            // The first refusal ends the recording; the count check after the scope then fails the
            // test.
            if (!recorder.frameArrived(frame, Recorder::ModeContinuous, 0)) break;
            // Only accepted frames are counted. The first one also sets the first ID and time, and
            // every one moves the last ID and time forward.
            if (_frames++ == 0) {
                _firstItemID = frame.mediaID();
                _firstDateTime = frame.dateTime();
            }
            _lastItemID = frame.mediaID();
            _lastDateTime = frame.dateTime();
            // Each following frame arrives 33 clock units after the one before.
            clock.advance(33);
        }
        // The recorder is stopped and reset before the storage is closed.
        recorder.stop();
        recorder.reset();
        EXPECT_TRUE(storage.close(true));
    }
    // A shortfall fails the test, but the object is still built with the frames that were taken.
    EXPECT_EQ(frames, _frames) << "the storage took every frame";
    // The temporary stream is flushed and closed at the end of this statement, so the tail is on
    // disk before the constructor returns.
    std::ofstream(path, std::ios::binary | std::ios::app) << "h264";
}

std::vector<uint32_t> RecordedStorage::chain(const std::string& path, const PageType& type) {
    std::vector<uint32_t> pages;
    FileStorage storage;
    // A file that cannot be opened gives an empty chain.
    if (!storage.openReadOnly(path)) return pages;
    // With no track of this type, the walk starts at page 0 and the loop body never runs.
    const std::optional<TrackListItem> item = storage.trackRegistry().find(type);
    Page page(&storage.superBlock(), &storage.pageCache());
    // The walk follows each page's next link until it reaches 0. The size bound stops a chain that
    // loops back on itself after at most Pages + 1 entries.
    for (uint32_t number = item ? item->firstPage() : 0; number != 0 && pages.size() <= Pages;
         number = page.next()) {
        page.loadHeader(number, true);
        pages.push_back(number);
    }
    // The page is released before the storage closes; closing with false writes nothing back.
    page.release();
    storage.close(false);
    return pages;
}

std::vector<uint8_t> RecordedStorage::contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RecordedStorage::patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // The file is opened without O_TRUNC or O_CREAT, so its size and other bytes stay as they are
    // and a missing file fails.
    const int handle = ::open(path.c_str(), O_WRONLY);
    // ASSERT returns from this function on failure, so no write is tried on a bad handle.
    ASSERT_GE(handle, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    ::close(handle);
}

void RecordedStorage::patchUInt32(const std::string& path, uint64_t offset, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    // Little-endian order: for example 0x01020304 becomes the bytes 04 03 02 01.
    Buffer(bytes.data(), 4, ByteOrder::LittleEndian).putUInt32(0, value);
    patch(path, offset, bytes);
}

uint32_t RecordedStorage::readUInt32(const std::string& path, uint64_t offset) {
    std::vector<uint8_t> bytes(4);
    const int handle = ::open(path.c_str(), O_RDONLY);
    // Only EXPECT is used here, so a failed open or short read goes on. The buffer then stays zero
    // and the result is 0.
    EXPECT_GE(handle, 0);
    EXPECT_EQ(4, ::pread(handle, bytes.data(), 4, static_cast<off_t>(offset)));
    ::close(handle);
    return Buffer(bytes.data(), 4, ByteOrder::LittleEndian).getUInt32(0);
}

void RecordedStorage::truncate(const std::string& path, uint64_t size) {
    // The global truncate is called, not this member. It can shorten the file or extend it with
    // zeros.
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(size)));
}

}  // namespace vorlan::testing

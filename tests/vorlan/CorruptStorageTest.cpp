// Damaged storages: bytes of a recorded storage are changed behind the engine's back, then the
// storage is opened and read. Whatever the damage, open answers (true or false) without raising
// anything but the engine's own exceptions, readers stop, and nothing reads outside a buffer
// (the sanitizer build checks that).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 16384;
constexpr uint64_t kDeviceSize = 8192 + 12ull * kPageSize;

std::string recordedStorage(const testing::TemporaryDirectory& directory) {
    const std::string path = directory.file("original.kvf");
    File::create(path, 1);
    FileStorage storage;
    storage.setSize(kDeviceSize);
    EXPECT_FALSE(storage.open(path));
    FormatParameters parameters;
    parameters.pageSize = kPageSize;
    storage.format(parameters);
    std::vector<uint8_t> payload(700, 0x42);
    for (uint32_t k = 0; k < 150; ++k) {
        MediaElement frame;
        frame.setKeyGroup(k / 10);
        frame.setSequence(static_cast<uint16_t>(k % 10));
        frame.setMask(BitMask32(1));
        frame.setDateTime(DateTime(2026, 1, 1, 10, 0, 0).addSeconds(static_cast<int32_t>(k / 10)));
        frame.setData(payload.data());
        frame.setDataSize(static_cast<uint32_t>(payload.size()));
        PagePosition at, indexed;
        storage.writeMedia(at, frame);
        storage.writeTimeline(indexed, frame, at);
    }
    EXPECT_TRUE(storage.close(true));
    return path;
}

void patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int handle = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    ::close(handle);
}

// Opens the storage and reads everything a reader can reach; counts what it saw.
uint32_t openAndWalk(const std::string& path) {
    FileStorage storage;
    storage.setSize(kDeviceSize);
    uint32_t seen = 0;
    try {
        if (!storage.open(path)) return 0;
        TrackIterator timeline(storage, PageType::Timeline);
        TimelineElement record;
        for (bool more = timeline.first(); more && seen < 100000; more = timeline.next()) {
            if (timeline.read(record)) ++seen;
        }
        MediaTrackIterator media(storage);
        MediaElement frame;
        for (bool more = media.first(); more && seen < 200000; more = media.next()) {
            if (media.read(frame)) ++seen;
        }
    } catch (const Exception&) {
        // The engine's own failure: acceptable for damaged input.
    }
    storage.close(false);
    return seen;
}

TEST(CorruptStorageTest, DamageAnywhereIsAnsweredNotCrashedOn) {
    testing::TemporaryDirectory directory;
    const std::string original = recordedStorage(directory);
    ASSERT_GT(openAndWalk(original), 0u) << "the undamaged storage reads";

    const uint64_t page1 = 4096, page2 = 4096 + kPageSize;
    const struct {
        const char* what;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", 0, {'X'}},
        {"version", 16, {0, 0, 0, 9}},
        {"page size", 52, {0xFF, 0xFF, 0xF0, 0x00}},
        {"page count", 56, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"endian marker", 60, {0, 0, 0, 0}},
        {"first page offset", 64, {0, 0, 0, 0}},
        {"track count", 520, {0, 0, 0, 200}},
        {"track list first page", 528 + 8, {0xFF, 0xFF, 0xFF, 0x00}},
        {"track list last page", 528 + 12, {0, 0, 0, 99}},
        {"first page type", page1, {'Z'}},
        {"item count", page1 + 20, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"first item offset", page1 + 24, {0xF0, 0xFF, 0, 0}},
        {"last item offset", page1 + 28, {0xF0, 0xFF, 0xFF, 0}},
        {"next link", page1 + 12, {7, 0, 0, 0}},
        {"next link outside", page1 + 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"next checksum", page1 + 68, {1, 2, 3, 4}},
        {"item size", page2 + 16, {0, 0, 0, 0}},
        {"media data size", page2 + 128 + 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"media extra size", page2 + 128 + 52, {0xF0, 0xFF, 0xFF, 0xFF}},
        {"record bytes", page1 + 128, std::vector<uint8_t>(64, 0xFF)},
    };
    for (const auto& c : cases) {
        const std::string path = directory.file("damaged.kvf");
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        patch(path, c.offset, c.bytes);
        EXPECT_NO_FATAL_FAILURE(openAndWalk(path)) << c.what;
    }

    // And bytes changed at random places, repeatably.
    std::mt19937 generator(20261212);
    const uint64_t size = std::filesystem::file_size(original);
    for (int round = 0; round < 40; ++round) {
        const std::string path = directory.file("random.kvf");
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        for (int i = 0; i < 16; ++i) {
            const uint64_t offset = generator() % size;
            patch(path, offset, {static_cast<uint8_t>(generator())});
        }
        EXPECT_NO_FATAL_FAILURE(openAndWalk(path)) << "round " << round;
    }
}

}  // namespace
}  // namespace vorlan

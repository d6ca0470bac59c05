// Damaged storages: bytes of a recorded storage are changed behind the engine's back, then the
// storage is opened twice, as a reader opens it (read-only, with the check) and as a repair opens
// it (with correction and recovery). Each case states what each open must make of the damage:
// refused with which fault, or opened with how many timeline and media records the readers walk.
// A repair that opens leaves a storage that verifies and that a check-only open takes; a refused
// read-only open leaves every byte as it was. Bytes changed at random places must get an answer
// (a named refusal or an open) and never a crash; the sanitizer build checks that nothing reads
// outside a buffer on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 16384;
constexpr uint64_t kDeviceSize = 8192 + 12ull * kPageSize;
constexpr uint32_t kFrames = 150;

// 150 frames of 764 bytes (a 64-byte header and 700 bytes) from 10:00:00, ten a second. The
// engine lays them out as: page 1 the first media page (22 frames), page 2 the timeline (150
// records), page 3 the recording table (a start and a stop entry), pages 4 to 10 the media
// chain's other pages (21, 21, 22, 21, 21, 21 and 1 frames).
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
    for (uint32_t k = 0; k < kFrames; ++k) {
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

uint64_t pageAt(uint32_t page) {
    return 4096 + uint64_t{page - 1} * kPageSize;
}

void patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int handle = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    ::close(handle);
}

std::vector<uint8_t> little(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> contents(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    const int handle = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::pread(handle, bytes.data(), bytes.size(), 0));
    ::close(handle);
    return bytes;
}

// What one open made of a storage.
struct Seen {
    bool opened = false;
    std::string failure;  // why it was refused
    uint32_t timeline = 0;
    uint32_t media = 0;
    std::string verifyFault;
};

// Opens the storage read-only (check) or read-write with recovery and walks both tracks with the
// readers; the engine's exceptions are a failure of the case, not an answer.
Seen openAndWalk(const std::string& path, bool repair) {
    FileStorage storage;
    storage.setSize(kDeviceSize);
    Seen seen;
    try {
        seen.opened =
            repair ? storage.open(path, false, StorageOpenParameter::Recover) : storage.openReadOnly(path);
        if (!seen.opened) {
            seen.failure = storage.openFailure();
            return seen;
        }
        TrackIterator timeline(storage, PageType::Timeline);
        TimelineElement record;
        for (bool more = timeline.first(); more && seen.timeline < 10 * kFrames; more = timeline.next()) {
            if (timeline.read(record)) ++seen.timeline;
        }
        MediaTrackIterator media(storage);
        MediaElement frame;
        for (bool more = media.first(); more && seen.media < 10 * kFrames; more = media.next()) {
            if (media.read(frame)) ++seen.media;
        }
        const std::optional<StorageFault> fault = StorageVerifier(storage).verify();
        if (fault) seen.verifyFault = fault->text();
    } catch (const Exception& e) {
        ADD_FAILURE() << "raised " << e.name() << ": " << e.message();
    }
    storage.close(false);
    return seen;
}

// What an open must make of the damage: refused with a fault that contains `refusal`, or (when
// it is null) opened with the readers walking these many records.
struct Outcome {
    const char* refusal;
    uint32_t timeline;
    uint32_t media;
};

void expectOutcome(const Seen& seen, const Outcome& outcome, const char* open) {
    if (outcome.refusal != nullptr) {
        EXPECT_FALSE(seen.opened) << open << " takes it";
        EXPECT_NE(std::string::npos, seen.failure.find(outcome.refusal))
            << open << " refuses it with \"" << seen.failure << "\"";
        return;
    }
    ASSERT_TRUE(seen.opened) << open << " refuses it: " << seen.failure;
    EXPECT_EQ(outcome.timeline, seen.timeline) << open << ": timeline records walked";
    EXPECT_EQ(outcome.media, seen.media) << open << ": frames walked";
}

TEST(CorruptStorageTest, EachDamageHasItsStatedOutcome) {
    testing::TemporaryDirectory directory;
    const std::string original = recordedStorage(directory);
    const Seen sound = openAndWalk(original, false);
    ASSERT_TRUE(sound.opened) << sound.failure;
    ASSERT_EQ(kFrames, sound.timeline);
    ASSERT_EQ(kFrames, sound.media);
    ASSERT_EQ("", sound.verifyFault);

    const auto bytesAt = [](uint64_t offset, std::vector<uint8_t> bytes) {
        return [offset, bytes](const std::string& path) { patch(path, offset, bytes); };
    };
    const auto cutTo = [](uint64_t size) {
        return [size](const std::string& path) { std::filesystem::resize_file(path, size); };
    };
    constexpr uint32_t Lost = kFrames - 22;  // the first media page's frames lost, the rest kept
    const struct {
        const char* what;
        std::function<void(const std::string&)> damage;
        Outcome checked;
        Outcome repaired;
    } cases[] = {
        // The super block.
        {"magic", bytesAt(0, {'X'}), {"no magic", 0, 0}, {"no magic", 0, 0}},
        {"version", bytesAt(16, {0, 0, 0, 9}), {"version 9 is newer", 0, 0}, {"version 9 is newer", 0, 0}},
        {"page size",
         bytesAt(52, {0xFF, 0xFF, 0xF0, 0x00}),
         {"page size 4294963200 exceeds", 0, 0},
         {"page size 4294963200 exceeds", 0, 0}},
        // Only a bound: links are checked against the file, and growth stops at the device's end.
        {"page count",
         bytesAt(56, {0xFF, 0xFF, 0xFF, 0xFF}),
         {nullptr, kFrames, kFrames},
         {nullptr, kFrames, kFrames}},
        {"endian marker",
         bytesAt(60, {0, 0, 0, 0}),
         {"endian marker says: the marker is damaged", 0, 0},
         {nullptr, kFrames, kFrames}},
        {"first page offset",
         bytesAt(64, {0, 0, 0, 0}),
         {"inside the super block", 0, 0},
         {"inside the super block", 0, 0}},
        {"track count",
         bytesAt(520, {0, 0, 0, 200}),
         {"counts 200 tracks", 0, 0},
         {"counts 200 tracks", 0, 0}},
        {"track list first page",
         bytesAt(528 + 8, {0xFF, 0xFF, 0xFF, 0x00}),
         {"track MDEA: the track list names page 4294967040 as the first", 0, 0},
         {nullptr, kFrames, kFrames}},
        {"track list last page",
         bytesAt(528 + 12, {0, 0, 0, 99}),
         {"track MDEA: the track list names page 99 as the last", 0, 0},
         {nullptr, kFrames, kFrames}},
        {"track list sector zeroed",
         bytesAt(512, std::vector<uint8_t>(512, 0)),
         {"the track list was lost", 0, 0},
         {"the track list was lost", 0, 0}},
        {"file cut inside the super block",
         cutTo(100),
         {"shorter than its 4096-byte super block", 0, 0},
         {"shorter than its 4096-byte super block", 0, 0}},
        // The chain's listed last page is gone: a repair ends it at page 6, whose last frame ran
        // on into page 7 and goes too (85 of the 86 frames of pages 1 and 4 to 6 are kept).
        {"file cut before page 7",
         cutTo(pageAt(7)),
         {"track MDEA, page 10: the track list names it as the last page, but it lies past the end of the "
          "file",
          0, 0},
         {nullptr, 85, 85}},

        // The first media page's header: the check refuses, a repair starts the chain at page 4.
        {"first page type", bytesAt(pageAt(1), {'Z'}), {"has the type 'ZDEA'", 0, 0}, {nullptr, Lost, Lost}},
        {"item count",
         bytesAt(pageAt(1) + 20, little(0x7FFFFFFF)),
         {"announces 2147483647 records, more than the 254 that fit", 0, 0},
         {nullptr, Lost, Lost}},
        {"first item offset",
         bytesAt(pageAt(1) + 24, little(0xFFF0)),
         {"first record offset 65520", 0, 0},
         {nullptr, Lost, Lost}},
        {"last item offset",
         bytesAt(pageAt(1) + 28, little(0xFFFFF0)),
         {"last record offset 16777200", 0, 0},
         {nullptr, Lost, Lost}},
        {"first record",
         bytesAt(pageAt(1) + 128, std::vector<uint8_t>(64, 0xFF)),
         {"holds no readable record at offset 128", 0, 0},
         {nullptr, Lost, Lost}},
        // Links of the first media page that its neighbours do not confirm: readers stop after
        // its 22 frames, a repair lets the page go.
        {"next link", bytesAt(pageAt(1) + 12, little(7)), {nullptr, kFrames, 22}, {nullptr, Lost, Lost}},
        {"next link outside",
         bytesAt(pageAt(1) + 12, little(0xFFFFFFFF)),
         {nullptr, kFrames, 22},
         {nullptr, Lost, Lost}},
        {"next stamp", bytesAt(pageAt(1) + 68, {1, 2, 3, 4}), {nullptr, kFrames, 22}, {nullptr, Lost, Lost}},
        // The timeline page steps by its item size: the check refuses a wrong one, a repair puts
        // the right one back and keeps everything.
        {"timeline item size",
         bytesAt(pageAt(2) + 16, little(0)),
         {"item size 0, the track's records take 64", 0, 0},
         {nullptr, kFrames, kFrames}},
        // The recording table's page says its entries begin further on: a repair rebuilds the
        // table from the timeline, its entries starting where the header then says.
        {"recording table first item offset",
         bytesAt(pageAt(3) + 24, little(512)),
         {"track RTBL, page 3: the first page", 0, 0},
         {nullptr, kFrames, kFrames}},
        // The listed last media page (one frame) says its last record is outside the page: a
        // repair finds the frame where the records begin and writes the header again.
        {"last page's last item offset",
         bytesAt(pageAt(10) + 28, little(0xFFF0)),
         {"track MDEA, page 10: the last page gives the last record offset 65520", 0, 0},
         {nullptr, kFrames, kFrames}},
        // The first frame of page 5 claims 4 GiB: the media reader stops there, after the 43
        // frames of pages 1 and 4 (the check reads no middle page). A repair keeps the longer
        // part of the chain, from page 6 on: the 64 frames before it are lost.
        {"frame size in page 5",
         bytesAt(pageAt(5) + 468 + 12, little(0xFFFFFFFF)),
         {nullptr, kFrames, 43},
         {nullptr, 86, 86}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = directory.file("damaged.kvf");
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        c.damage(path);
        const std::vector<uint8_t> damaged = contents(path);

        expectOutcome(openAndWalk(path, false), c.checked, "a read-only open");
        EXPECT_TRUE(damaged == contents(path)) << "a read-only open changed the file";

        const Seen repaired = openAndWalk(path, true);
        expectOutcome(repaired, c.repaired, "a repairing open");
        if (!repaired.opened) {
            EXPECT_TRUE(damaged == contents(path)) << "a refused repair changed the file";
            continue;
        }
        EXPECT_EQ("", repaired.verifyFault) << "the repaired storage verifies";
        const Seen again = openAndWalk(path, false);
        EXPECT_TRUE(again.opened) << "a check-only open refuses the repaired storage: " << again.failure;
    }
}

TEST(CorruptStorageTest, BytesChangedAtRandomAreAnsweredNotCrashedOn) {
    testing::TemporaryDirectory directory;
    const std::string original = recordedStorage(directory);
    std::mt19937 generator(20261212);
    const uint64_t size = std::filesystem::file_size(original);
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = directory.file("random.kvf");
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        for (int i = 0; i < 16; ++i) {
            const uint64_t offset = generator() % size;
            patch(path, offset, {static_cast<uint8_t>(generator())});
        }
        const Seen checked = openAndWalk(path, false);
        if (!checked.opened) {
            ++refused;
            EXPECT_NE("", checked.failure) << "a refusal names its fault";
        }
        const Seen repaired = openAndWalk(path, true);
        if (!repaired.opened) {
            EXPECT_NE("", repaired.failure) << "a refusal names its fault";
            continue;
        }
        EXPECT_LE(repaired.media, kFrames);
        EXPECT_TRUE(openAndWalk(path, false).opened) << "a check-only open refuses what a repair opened";
    }
    EXPECT_GT(refused, 0) << "16 changed bytes in a storage of 10 pages are noticed at least once";
}

}  // namespace
}  // namespace vorlan

// A recording cut off at any moment, by a killed process or by a power cut that keeps what was
// synced and any part of what came after, is repaired by open: the repaired storage verifies and
// holds, byte for byte, every frame that a completed flush had made durable, unless the storage-
// full cycle had removed it by then. The recording is converter-shaped (a key frame and smaller
// frames, payloads that spill into the next page, a flush every 15 frames as the recorder's
// once-a-second flush) and runs through the storage-full cycle several times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "platform/FileSystemWrapper.h"
#include "tests/support/PowerCutFileSystem.h"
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

using testing::PowerCutFileSystem;
using testing::TemporaryDirectory;

constexpr uint32_t kPageSize = 16384;
constexpr uint32_t kPages = 160;
constexpr uint64_t kDeviceSize = 8192 + uint64_t{kPages} * kPageSize;
constexpr uint32_t kFrames = 1200;
constexpr uint32_t kFlushEvery = 15;
constexpr size_t kCutsSampled = 260;

std::vector<uint8_t> payloadOf(uint64_t id, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(id * 131 + i * 7 + (i >> 8));
    return bytes;
}

uint32_t sizeOf(uint32_t k) {
    return k % 15 == 0 ? 9000 : 1500 + (k * 397) % 3500;
}

// The repaired copies need not survive a power cut of this machine: their syncs are skipped,
// which keeps hundreds of repairs quick.
class SkippedSyncs : public FileSystemWrapper {
public:
    SkippedSyncs() : FileSystemWrapper(IFileSystem::current()), _previous(IFileSystem::install(this)) {}
    ~SkippedSyncs() override { IFileSystem::install(_previous); }
    int fdatasync(int) override { return 0; }

private:
    IFileSystem* _previous;
};

// What the recording had done when an operation was issued.
struct Progress {
    uint64_t lastID = 0;       // the newest frame the timeline indexed
    uint64_t oldestAlive = 0;  // the oldest frame the timeline still indexed; 0: none
};

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("recording.kvf");
        File::create(_path, 1);
        _journal = std::make_unique<PowerCutFileSystem>(_path);
        _progress.push_back(Progress{});
        FileStorage storage;
        storage.setSize(kDeviceSize);
        ASSERT_FALSE(storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        storage.format(parameters);
        _sectorSize = static_cast<uint32_t>(storage.ioMinBlockSize());
        for (uint32_t k = 0; k < kFrames; ++k) {
            const std::vector<uint8_t> payload = payloadOf(storage.itemIDCounter(), sizeOf(k));
            MediaElement frame;
            frame.setMediaType(0);
            frame.setKeyGroup(k / 15);
            frame.setSequence(static_cast<uint16_t>(k % 15));
            frame.setMask(BitMask32(1));
            frame.setData(payload.data());
            frame.setDataSize(static_cast<uint32_t>(payload.size()) - 28);
            frame.setExtraSize(28);
            PagePosition at, indexed;
            storage.writeMedia(at, frame);
            storage.writeTimeline(indexed, frame, at);
            // After the storage-full cycle cleared a recording, frames wait for a key frame.
            Progress progress = _progress.back();
            if (indexed.pageNumber() != 0) progress.lastID = frame.mediaID();
            progress.oldestAlive = storage.timeline().firstMediaID();
            if (progress.oldestAlive == 0) progress.lastID = 0;
            _progress.push_back(progress);
            _journal->setMark(_progress.size() - 1);
            if ((k + 1) % kFlushEvery == 0) {
                storage.flush();
                _flushes.emplace_back(_journal->operations().size(), progress);
            }
        }
        ASSERT_TRUE(storage.close(true));
        _operations = _journal->operations();
    }

    std::vector<uint8_t> replay(size_t cut, bool powerCut, std::mt19937& random) {
        return powerCut ? _journal->powerCutImage(cut, random, _sectorSize) : _journal->killedImage(cut);
    }

    // The recording's progress at the last flush that completed before `cut`: its pages and
    // then the super block naming them were synced. (Other syncs, such as the one before the
    // first page of a format, make no frame durable.)
    Progress durableAt(size_t cut) const {
        Progress durable;
        for (const auto& [end, progress] : _flushes) {
            if (end <= cut) durable = progress;
        }
        return durable;
    }

    // Whether the format had made the storage durable before `cut`.
    bool formatted(size_t cut) const {
        for (size_t i = 0; i < std::min(cut, _operations.size()); ++i) {
            if (_operations[i].kind == PowerCutFileSystem::Operation::Sync) return true;
        }
        return false;
    }

    // Repairs `image` and checks it; returns the newest frame it kept.
    uint64_t repairAndCheck(const std::vector<uint8_t>& image, const Progress& durable,
                            const std::string& what) {
        const std::string path = _copies.file("cut.kvf");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
        }
        FileStorage storage;
        storage.setSize(kDeviceSize);
        if (!storage.open(path, false, StorageOpenParameter::Recover)) {
            ADD_FAILURE() << what << ": the repair refused the storage: " << storage.openFailure();
            return 0;
        }
        StorageVerifier verifier(storage);
        const std::optional<StorageFault> fault = verifier.verify();
        EXPECT_FALSE(fault.has_value()) << what << ": " << (fault ? fault->text() : "");
        // Every page is either in a chain or free to take: none is lost to the repair.
        uint32_t chained = 0;
        for (const TrackSummary& track : verifier.summaries()) chained += track.pageCount;
        EXPECT_EQ(chained + storage.freePageCount(), kPages) << what << ": pages neither chained nor free";

        // Every frame, whole: which IDs the media track holds with the bytes they were written with.
        std::map<uint64_t, bool> intact;
        MediaTrackIterator frames(storage);
        MediaElement frame;
        std::vector<uint8_t> payload;
        for (bool more = frames.first(); more; more = frames.next()) {
            if (!frames.read(frame)) break;
            const bool read = frames.readPayload(frame, payload);
            intact[frame.mediaID()] = read && payload == payloadOf(frame.mediaID(), frame.payloadSize());
        }
        for (uint64_t id = durable.oldestAlive; id != 0 && id <= durable.lastID; ++id) {
            const auto found = intact.find(id);
            if (found == intact.end()) {
                ADD_FAILURE() << what << ": frame " << id << " was made durable (" << durable.oldestAlive
                              << " up to " << durable.lastID << ") but is gone";
                break;
            }
            if (!found->second) {
                ADD_FAILURE() << what << ": frame " << id << " was made durable but its bytes changed";
                break;
            }
        }
        // Recovery indexes what the timeline had not reached.
        TrackIterator timeline(storage, PageType::Timeline);
        TimelineElement newest;
        if (durable.lastID != 0) {
            EXPECT_TRUE(timeline.last() && timeline.read(newest) && newest.mediaID() >= durable.lastID)
                << what << ": the timeline does not index the durable frames";
        }
        const uint64_t kept = intact.empty() ? 0 : intact.rbegin()->first;
        EXPECT_TRUE(storage.close(true));
        return kept;
    }

    TemporaryDirectory _directory;
    // Hundreds of repaired copies: in memory where the machine has a tmpfs, which keeps the test
    // quick; the recording itself stays where the other storage tests keep theirs.
    TemporaryDirectory _copies{::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : _directory.path()};
    std::string _path;
    std::unique_ptr<PowerCutFileSystem> _journal;
    std::vector<Progress> _progress;
    std::vector<PowerCutFileSystem::Operation> _operations;
    // Each flush: the operations recorded when it returned, and the progress it made durable.
    std::vector<std::pair<size_t, Progress>> _flushes;
    uint32_t _sectorSize = 512;
};

TEST_F(PowerCutTest, EveryCutIsRepairedToAStorageThatKeepsWhatWasDurable) {
    const size_t total = _operations.size();
    ASSERT_GT(total, kCutsSampled) << "a recording long enough to sample";
    // KAVRION_POWER_CUT_SEED=N runs every cut point with seed N instead of the sample.
    const char* seed = std::getenv("KAVRION_POWER_CUT_SEED");
    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261213u);
    // Evenly spread cut points, plus the ones right around each sync.
    std::vector<size_t> cuts;
    for (size_t i = 0; i < kCutsSampled; ++i) cuts.push_back(1 + i * (total - 1) / kCutsSampled);
    for (size_t i = 0; i < total; ++i) {
        if (_operations[i].kind == PowerCutFileSystem::Operation::Sync && i % 7 == 0) {
            cuts.push_back(i);
            cuts.push_back(i + 1);
        }
    }
    cuts.push_back(total);
    if (seed != nullptr) {
        cuts.clear();
        for (size_t i = 1; i <= total; ++i) cuts.push_back(i);
    }

    SkippedSyncs skipped;
    uint64_t killLossMax = 0;
    size_t checked = 0;
    for (size_t cut : cuts) {
        if (!formatted(cut)) continue;
        const Progress issued = _progress[_operations[cut - 1].mark];
        // The frame being written at the cut may have made the cycle remove the oldest frames.
        const Progress writing =
            _progress[std::min<size_t>(_operations[cut - 1].mark + 1, _progress.size() - 1)];
        Progress durable = durableAt(cut);
        // Frames the storage-full cycle removed after the flush are gone by right.
        if (writing.oldestAlive > durable.oldestAlive) durable.oldestAlive = writing.oldestAlive;
        const uint64_t keptAfterKill =
            repairAndCheck(replay(cut, false, random), durable, "killed at operation " + std::to_string(cut));
        killLossMax =
            std::max(killLossMax, issued.lastID > keptAfterKill ? issued.lastID - keptAfterKill : 0);
        repairAndCheck(replay(cut, true, random), durable, "power cut at operation " + std::to_string(cut));
        ++checked;
        if (HasFailure()) break;
    }
    std::printf(
        "[ power cut ] %zu cut points of %zu operations, each killed and power-cut; a kill lost at most "
        "%llu frames (flush every %u frames)\n",
        checked, total, static_cast<unsigned long long>(killLossMax), kFlushEvery);
    EXPECT_LE(killLossMax, uint64_t{2 * kFlushEvery})
        << "a kill loses no more than the frames since the last flush";
}

// The first storage-full cycle gave the oldest pages to new frames, and only some of what it
// wrote reached the device: not its track lists, which still name a reused page as the first of
// the media chain. The repair finds the chain from its tail and keeps every frame the last flush
// made durable and the cycle had not let go, and every page ends up in a chain or free.
TEST_F(PowerCutTest, ACycleWhoseTrackListWasLostKeepsTheDurableFramesAndThePagesItFreed) {
    size_t cycle = 1;
    while (cycle < _flushes.size() && _flushes[cycle].second.oldestAlive <= 1) ++cycle;
    ASSERT_LT(cycle, _flushes.size()) << "the recording runs through the storage-full cycle";
    const size_t synced = _flushes[cycle - 1].first;
    Progress durable = _flushes[cycle - 1].second;
    durable.oldestAlive = _flushes[cycle].second.oldestAlive;

    using Operation = PowerCutFileSystem::Operation;
    const struct {
        const char* what;
        // Whether a write of the cycle reached the device.
        bool (*landed)(const Operation& op);
    } cases[] = {
        // The timeline's first page was reused too: it is rebuilt, and needs the pages of the old
        // front, which no chain holds any more; taken as used, the rebuild would make room by
        // dropping durable frames.
        {"every write but the super block's", [](const Operation& op) { return op.offset != 0; }},
        // Of the pages reused whole, only the media chain's first (page 1) landed, and a later
        // page holds the new frames' bytes under its old header: the chain goes on after it.
        {"page 1 and a later page's bytes without its header",
         [](const Operation& op) {
             const uint64_t page1 = 4096;
             // A header goes alone in the sectors that start its page.
             const bool header = op.bytes.size() < kPageSize && (op.offset - page1) % kPageSize == 0;
             const bool wholePage = op.bytes.size() == kPageSize;
             return op.offset != 0 && !header && (!wholePage || op.offset == page1);
         }},
    };
    SkippedSyncs skipped;
    for (const auto& testCase : cases) {
        std::vector<uint8_t> image = _journal->killedImage(synced);
        size_t whole = 0;
        for (size_t i = synced; i < _operations.size() && _operations[i].kind == Operation::Write; ++i) {
            const Operation& op = _operations[i];
            if (op.bytes.size() == kPageSize) ++whole;
            if (!testCase.landed(op)) continue;
            if (image.size() < op.offset + op.bytes.size()) image.resize(op.offset + op.bytes.size());
            std::copy(op.bytes.begin(), op.bytes.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(op.offset));
        }
        ASSERT_GT(whole, 2u) << "the cycle reuses several pages";
        const uint64_t kept = repairAndCheck(image, durable, testCase.what);
        EXPECT_GE(kept, durable.lastID) << testCase.what;
    }
}

}  // namespace
}  // namespace vorlan

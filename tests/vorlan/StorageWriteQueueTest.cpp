// A storage open for writing queues its writes and goes on recording while they are performed.
// What the device sees must still keep the order that the repair on open relies on, and a write
// that fails must reach the recorder as a failure, never as success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SystemException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::ManualClock;
using testing::TemporaryDirectory;

constexpr uint32_t PageSize = 65536;
constexpr uint32_t Pages = 64;
constexpr uint64_t DeviceSize = 8192 + uint64_t{Pages} * PageSize;

// Every write and sync of the storage as the device saw it: when each began and ended, and the
// bytes of every super block write.
class WriteLog : public FaultInjectingFileSystem {
public:
    struct Event {
        enum Kind { Begin, End, Sync } kind;
        size_t write;  // index into writes(), for Begin and End
    };
    struct Write {
        uint64_t offset;
        uint64_t length;
        std::vector<uint8_t> superBlock;  // the bytes, for a write at offset 0
        std::string type;                 // a page's type, for a write that starts with its header
    };

    WriteLog() : FaultInjectingFileSystem(FaultInjectingFileSystem::Private{}) {}

    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(_logMutex);
            index = _writes.size();
            Write write{offset, length, {}, {}};
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            if (offset == 0) write.superBlock.assign(bytes, bytes + length);
            if (offset >= SuperBlock::Size && (offset - SuperBlock::Size) % PageSize == 0)
                write.type.assign(reinterpret_cast<const char*>(bytes), 4);
            _writes.push_back(std::move(write));
            _events.push_back({Event::Begin, index});
        }
        const ssize_t result = FaultInjectingFileSystem::pwrite(handle, buffer, length, offset);
        std::lock_guard<std::mutex> lock(_logMutex);
        _events.push_back({Event::End, index});
        return result;
    }
    int fdatasync(int handle) override {
        const int result = FaultInjectingFileSystem::fdatasync(handle);
        std::lock_guard<std::mutex> lock(_logMutex);
        _events.push_back({Event::Sync, 0});
        return result;
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(_logMutex);
        return _events;
    }
    std::vector<Write> writtenBlocks() {
        std::lock_guard<std::mutex> lock(_logMutex);
        return _writes;
    }

private:
    std::mutex _logMutex;
    std::vector<Event> _events;
    std::vector<Write> _writes;
};

MediaElement frameOf(uint32_t k, std::vector<uint8_t>& payload) {
    MediaElement frame;
    frame.setMediaType(MediaType::Video);
    frame.setKeyGroup(k / 15);
    frame.setSequence(static_cast<uint16_t>(k % 15));
    frame.setMask(BitMask32(1));
    frame.setDateTime(DateTime(2026, 1, 1, 10, 0, 0).addSeconds(static_cast<int32_t>(k / 30)));
    frame.setWidth(704);
    frame.setHeight(480);
    // Sizes that do not divide the page: payloads spill into the next page.
    frame.setDataSize(3000 + (k * 397) % 9000);
    frame.setExtraSize(28);
    frame.setData(payload.data());
    return frame;
}

class StorageWriteQueueTest : public ::testing::Test {
protected:
    void format(FileStorage& storage) {
        ::unlink(_path.c_str());
        File::create(_path, 1);
        storage.setSize(DeviceSize);
        storage.setClock(&_clock);
        ASSERT_FALSE(storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = PageSize;
        parameters.recorderType = RecorderType::Backup;
        storage.format(parameters);
    }

    // The page a device offset lies in, and whether it is its header sector; page 0: the super block.
    std::pair<uint32_t, bool> pageAt(uint64_t offset) const {
        if (offset < SuperBlock::Size) return {0, false};
        const uint64_t inPages = offset - SuperBlock::Size;
        return {static_cast<uint32_t>(inPages / PageSize + 1), inPages % PageSize == 0};
    }

    // Whether the track list in a super block's bytes names `page`, or a page grown after it, as
    // the last page of the chain of `type`. Pages grow in number here: the recording never fills
    // the device.
    static bool namesAsLast(const std::vector<uint8_t>& block, const std::string& type, uint32_t page) {
        const auto u32 = [&](size_t at) {
            return uint32_t{block[at]} << 24 | uint32_t{block[at + 1]} << 16 | uint32_t{block[at + 2]} << 8 |
                   uint32_t{block[at + 3]};
        };
        if (block.size() < SuperBlock::Size) return false;
        const uint32_t count = u32(SuperBlock::TrackCountOffset);
        for (uint32_t i = 0; i < count && i < 148; ++i) {
            const size_t item = SuperBlock::TrackListOffset + i * TrackListItem::Size;
            if (std::string(block.begin() + static_cast<long>(item),
                            block.begin() + static_cast<long>(item) + 4) == type &&
                u32(item + 12) >= page)
                return true;
        }
        return false;
    }

    TemporaryDirectory _directory;
    std::string _path = _directory.file("queued.kvf");
    ManualClock _clock;
};

// A recording whose pages are written while the next ones fill, checked against the order of
// writes that the repair relies on: a page's header sector only after its data sectors, a page
// only after a super block whose track list names it or a later page of its chain as the last,
// nothing in flight while the device syncs.
TEST_F(StorageWriteQueueTest, TheDeviceSeesTheOrderTheRepairReliesOn) {
    WriteLog log;
    std::vector<uint8_t> payload(12100, 0x5A);
    uint32_t recorded = 0;
    {
        FileStorage storage(log);
        format(storage);
        Recorder recorder;
        recorder.start(&storage, 0, true);
        for (uint32_t k = 0; k < 400; ++k) {
            MediaElement frame = frameOf(k, payload);
            ASSERT_TRUE(recorder.frameArrived(frame, Recorder::ModeContinuous, 0)) << k;
            ++recorded;
            // The recorder's once-a-second flush.
            if (k % 30 == 29) _clock.advance(1000);
        }
        recorder.stop();
        recorder.reset();
        ASSERT_TRUE(storage.close(true));
    }

    const std::vector<WriteLog::Write> writes = log.writtenBlocks();
    const std::vector<WriteLog::Event> events = log.events();
    std::vector<long> began(writes.size(), -1), ended(writes.size(), -1);
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == WriteLog::Event::Begin) began[events[i].write] = static_cast<long>(i);
        if (events[i].kind == WriteLog::Event::End) ended[events[i].write] = static_cast<long>(i);
    }
    ASSERT_GT(writes.size(), 2u * 30);

    // A page's first write may be a run of its data sectors: its type comes from any write of
    // its header.
    std::map<uint32_t, std::string> typeOf;
    for (const WriteLog::Write& write : writes) {
        if (!write.type.empty()) typeOf[pageAt(write.offset).first] = write.type;
    }
    std::map<uint32_t, bool> pageWritten;
    for (size_t h = 0; h < writes.size(); ++h) {
        const auto [page, header] = pageAt(writes[h].offset);
        if (page == 0) continue;
        if (!pageWritten[page]) {
            pageWritten[page] = true;
            bool named = false;
            for (size_t s = 0; s < writes.size() && !named; ++s) {
                named = writes[s].offset == 0 && ended[s] < began[h] &&
                        namesAsLast(writes[s].superBlock, typeOf[page], page);
            }
            EXPECT_TRUE(named) << "page " << page << " was written before any super block named it";
        }
        if (!header) continue;
        for (size_t d = 0; d < writes.size(); ++d) {
            const auto [dataPage, dataHeader] = pageAt(writes[d].offset);
            if (dataPage != page || dataHeader || began[d] > began[h]) continue;
            EXPECT_LT(ended[d], began[h])
                << "the header of page " << page << " went before its data at " << writes[d].offset;
        }
    }
    size_t inFlight = 0;
    size_t syncs = 0;
    for (const WriteLog::Event& event : events) {
        if (event.kind == WriteLog::Event::Begin) ++inFlight;
        if (event.kind == WriteLog::Event::End) --inFlight;
        if (event.kind != WriteLog::Event::Sync) continue;
        ++syncs;
        EXPECT_EQ(0u, inFlight) << "sync " << syncs << " began with writes in flight";
    }
    EXPECT_GE(syncs, 2u * (400 / 30));

    FileStorage reopened;
    reopened.setSize(DeviceSize);
    ASSERT_TRUE(reopened.open(_path)) << reopened.openFailure();
    const std::optional<StorageFault> fault = StorageVerifier(reopened).verify();
    EXPECT_FALSE(fault.has_value()) << (fault ? fault->text() : "");
    EXPECT_EQ(recorded, reopened.lastItemID());
}

// A write that fails on the device, seen from the recorder: the failure surfaces as a
// SystemException with the device's error, from a frame or at the latest from the flush that
// follows; close reports it; and the repaired storage holds every frame the last completed flush
// made durable.
TEST_F(StorageWriteQueueTest, AFailedWriteReachesTheRecorderAndTheRepairKeepsWhatWasDurable) {
    struct Case {
        const char* name;
        int skip;   // page writes that go through first
        int count;  // writes that then fail (-1: every one)
        int error;
    };
    const Case cases[] = {
        {"one write fails", 40, 1, EIO},
        {"the device fills up", 40, -1, ENOSPC},
        {"the first page write fails", 0, 1, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultInjectingFileSystem fileSystem{FaultInjectingFileSystem::Private{}};
        std::vector<uint8_t> payload(12100, 0x3C);
        uint64_t durable = 0;
        std::optional<int> raised;
        {
            FileStorage storage(fileSystem);
            format(storage);
            Fault fault;
            fault.skip = c.skip;
            fault.count = c.count;
            fault.error = c.error;
            fileSystem.inject(fault);
            Recorder recorder;
            recorder.start(&storage, 0, true);
            for (uint32_t k = 0; k < 400 && !raised; ++k) {
                try {
                    MediaElement frame = frameOf(k, payload);
                    ASSERT_TRUE(recorder.frameArrived(frame, Recorder::ModeContinuous, 0));
                    if (k % 30 == 29) {
                        storage.flush();
                        durable = storage.lastItemID();
                    }
                } catch (const SystemException& e) {
                    raised = e.code();
                } catch (const Exception& e) {
                    ADD_FAILURE() << "frame " << k << ": " << e.name() << ": " << e.message();
                    raised = -1;
                }
            }
            if (!raised) {
                try {
                    storage.flush();
                } catch (const SystemException& e) {
                    raised = e.code();
                }
            }
            recorder.reset();
            EXPECT_FALSE(storage.close(true)) << "close reported a storage that misses a write as flushed";
        }
        ASSERT_TRUE(raised.has_value()) << "the failed write was reported as success";
        EXPECT_EQ(c.error, *raised);

        fileSystem.clearFaults();
        FileStorage repaired(fileSystem);
        repaired.setSize(DeviceSize);
        ASSERT_TRUE(repaired.open(_path, false, StorageOpenParameter::Recover)) << repaired.openFailure();
        const std::optional<StorageFault> fault = StorageVerifier(repaired).verify();
        EXPECT_FALSE(fault.has_value()) << (fault ? fault->text() : "");
        EXPECT_GE(repaired.lastItemID(), durable) << "a frame that a completed flush made durable is gone";
        EXPECT_TRUE(repaired.close(true));
    }
}

}  // namespace
}  // namespace vorlan

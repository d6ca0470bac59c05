// What the transaction tests share: a file storage whose super block is formatted by hand (no
// format or open), with its allocator wrapped so that allocator calls and device writes can be
// observed as one sequence, a replaceable transaction handler and a listener for track deletions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/IStorageListener.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/pager/TrackListItem.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan::testing {

// The engine's writes and the allocator's changes, in the order they happened, as text:
// "super block", "page 5 +1536 512" (page, offset inside it, length), "extract 5", ...
class EventSequence {
public:
    explicit EventSequence(FaultInjectingFileSystem& fileSystem) : _fileSystem(fileSystem) {}

    // The super block whose geometry names the pages written to.
    void attach(SuperBlock& superBlock) { _superBlock = &superBlock; }

    void note(const std::string& event) {
        sync();
        _events.push_back(event);
    }
    // Everything since the last take.
    std::vector<std::string> take() {
        sync();
        std::vector<std::string> events;
        events.swap(_events);
        return events;
    }

private:
    void sync() {
        const std::vector<Transfer> transfers = _fileSystem.transfers();
        for (size_t i = _seen; i < transfers.size(); ++i) {
            if (transfers[i].kind == Transfer::Write) _events.push_back(describe(transfers[i]));
        }
        _seen = transfers.size();
    }
    std::string describe(const Transfer& write) const {
        if (write.offset == 0 && write.length == SuperBlock::Size) return "super block";
        const uint64_t first = _superBlock->pageOffset(1);
        if (write.offset < first) {
            return "super block +" + std::to_string(write.offset) + " " + std::to_string(write.length);
        }
        const uint64_t page = (write.offset - first) / _superBlock->pageSize() + 1;
        const uint64_t inside = write.offset - _superBlock->pageOffset(static_cast<uint32_t>(page));
        return "page " + std::to_string(page) + " +" + std::to_string(inside) + " " +
               std::to_string(write.length);
    }

    FaultInjectingFileSystem& _fileSystem;
    SuperBlock* _superBlock = nullptr;
    std::vector<std::string> _events;
    size_t _seen = 0;
};

// Forwards to the storage's own allocator and notes every change.
class RecordingAllocator : public IFreePageAllocator {
public:
    RecordingAllocator(IFreePageAllocator& inner, EventSequence& events) : _inner(inner), _events(events) {}

    void init(Storage& storage) override { _inner.init(storage); }
    void release() override { _inner.release(); }
    void commit() override {
        _events.note("allocator commit");
        _inner.commit();
    }
    void formatHook(Storage& storage) override { _inner.formatHook(storage); }
    uint32_t freePageCount() override { return _inner.freePageCount(); }
    bool isFree(uint32_t page) override { return _inner.isFree(page); }
    bool consumable(uint32_t page) override { return _inner.consumable(page); }
    void dump() override { _inner.dump(); }
    uint32_t allocate() override { return _inner.allocate(); }
    void extract(uint32_t page) override {
        _events.note("extract " + std::to_string(page));
        _inner.extract(page);
    }
    void freeRange(uint32_t first, uint32_t last) override {
        _events.note("freeRange " + std::to_string(first) + " " + std::to_string(last));
        _inner.freeRange(first, last);
    }
    void free(uint32_t page) override {
        _events.note("free " + std::to_string(page));
        _inner.free(page);
    }
    void afterOverwrite() override { _inner.afterOverwrite(); }

private:
    IFreePageAllocator& _inner;
    EventSequence& _events;
};

class TestStorage : public FileStorage {
public:
    explicit TestStorage(EventSequence& events) : _allocator(FileStorage::freePageAllocator(), events) {}

    using FileStorage::openDevicePair;
    IFreePageAllocator& freePageAllocator() override { return _allocator; }
    ITransactionHandler& transactionHandler() override {
        return _handler != nullptr ? *_handler : FileStorage::transactionHandler();
    }
    // Null restores the file storage's own handler.
    void setTransactionHandler(ITransactionHandler* handler) { _handler = handler; }
    // The expected transfers count sectors of 512 bytes, as the fixture's hand-loaded super block
    // does; format must not pick up the file system's own (2048 on tmpfs).
    int ioMinBlockSize() override { return 512; }

private:
    RecordingAllocator _allocator;
    ITransactionHandler* _handler = nullptr;
};

class DeletionListener : public IStorageListener {
public:
    void usage(Storage&, uint32_t, uint32_t) override {}
    void formatStarted(Storage&) override {}
    void formatEnded(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t) override {}
    void trackDeleted(Storage&, const PageType& type) override { deleted.push_back(type); }
    std::vector<PageType> deleted;
};

// Pages of 8 sectors of 512 bytes; the allocator may grow the storage to all of its 64 pages.
class TransactionFixture : public ::testing::Test {
protected:
    static constexpr uint32_t Sector = 512;
    static constexpr uint32_t PageSize = 8 * Sector;
    static constexpr uint32_t PageCount = 64;

    void SetUp() override {
        const std::string path = _directory.file("storage.kvf");
        File::create(path, 1);
        ASSERT_TRUE(_storage.openDevicePair(path, false));
        // The allocator's growth limit counts pages of 512 KiB.
        _storage.setSize(4096 + uint64_t{PageCount} * 524288);
        SuperBlock& superBlock = _storage.superBlock();
        superBlock.load(_storage.readHandle(), _storage.writeHandle(), 0, Sector);
        FormatParameters parameters;
        parameters.pageSize = PageSize;
        superBlock.format(parameters, PageCount, 1);
        superBlock.commit();
        _storage.trackRegistry().load(superBlock);
        _storage.addListener(&_listener);
        _events.attach(superBlock);
        _events.take();
    }
    void TearDown() override {
        _storage.removeListener(&_listener);
        _storage.pageCache().clear();
    }

    Page newPage() { return Page(&_storage.superBlock(), &_storage.pageCache()); }
    // Writes a byte into every given sector of the page, marking them dirty.
    static void touch(Page& page, const std::vector<uint32_t>& sectors) {
        MutexLock lock(page.mutex());
        for (uint32_t sector : sectors) page.buffer().fill(sector * Sector + 100, 0x5A, 1);
    }
    // Adds an entry with first and last page and their stamps.
    void addTrack(const PageType& type, uint32_t first, uint32_t firstChecksum, uint32_t last,
                  uint32_t lastChecksum) {
        _storage.updateTrackLast(type, first, firstChecksum);
        _storage.updateTrackLast(type, last, lastChecksum);
        _storage.updateTrackFirst(type, first, firstChecksum);
        _storage.superBlock().commit();
        _events.take();
    }
    // The super block's entry for `type` as the device holds it.
    std::optional<TrackListItem> storedEntry(const PageType& type) {
        SuperBlock stored;
        stored.load(_storage.readHandle(), -1, 0, Sector);
        const int index = stored.find(type);
        if (index < 0) return std::nullopt;
        return stored.item(static_cast<uint32_t>(index));
    }
    uint32_t allocate(uint32_t count) {
        uint32_t last = 0;
        for (uint32_t i = 0; i < count; ++i) last = _storage.freePageAllocator().allocate();
        return last;
    }

    FaultInjectingFileSystem _fileSystem;
    TemporaryDirectory _directory;
    EventSequence _events{_fileSystem};
    TestStorage _storage{_events};
    DeletionListener _listener;
};

}  // namespace vorlan::testing

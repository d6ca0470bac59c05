// What the pager tests share: a storage file with a real super block over it, and recorders for
// the trace and the page cache monitor. The test side reads and writes the file with plain POSIX
// calls, so that a FaultInjectingFileSystem sees only the engine's own transfers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ITraceSink.h"
#include "foundation/Trace.h"
#include "tests/support/CapturingTraceSink.h"
#include "platform/IFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/pager/IPageCacheMonitor.h"
#include "vorlan/pager/SuperBlock.h"

namespace vorlan::testing {

// A storage file whose super block is formatted (or written by hand) and loaded. The read and
// the write handle are two descriptors of the same file, so tests can tell which one was used.
class StorageFile {
public:
    StorageFile() : _path(_directory.file("storage.kvf")) {
        const int created = ::open(_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        EXPECT_GE(created, 0);
        ::close(created);
        _writeHandle = IFileSystem::current().open(_path.c_str(), O_RDWR, 0);
        _readHandle = IFileSystem::current().open(_path.c_str(), O_RDONLY, 0);
        EXPECT_GE(_writeHandle, 0);
        EXPECT_GE(_readHandle, 0);
    }
    ~StorageFile() {
        ::close(_readHandle);
        ::close(_writeHandle);
    }
    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    // A fresh format: little-endian pages.
    void format(uint32_t pageSize, uint32_t pageCount, uint32_t sectorSize = 512) {
        superBlock.load(_readHandle, _writeHandle, 0, sectorSize);
        FormatParameters parameters;
        parameters.pageSize = pageSize;
        superBlock.format(parameters, pageCount, 1);
    }

    // A super block written byte by byte with the given endian marker (0: big-endian pages).
    void formatByHand(uint32_t pageSize, uint32_t pageCount, uint32_t endianMarker, uint32_t checksum,
                      uint32_t sectorSize = 512) {
        std::vector<uint8_t> block(SuperBlock::Size, 0);
        std::memcpy(block.data(), "Vorlan Storage 1", 16);
        putBE32(block, 16, 4);
        putBE32(block, 52, pageSize);
        putBE32(block, 56, pageCount);
        putBE32(block, 60, endianMarker);
        putBE32(block, 64, 4096);
        putBE32(block, 132, checksum);
        write(0, block);
        superBlock.load(_readHandle, _writeHandle, 0, sectorSize);
    }

    std::vector<uint8_t> read(uint64_t offset, size_t length) const {
        std::vector<uint8_t> bytes(length, 0);
        EXPECT_GE(::pread(_readHandle, bytes.data(), length, static_cast<off_t>(offset)), 0);
        return bytes;
    }
    void write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::pwrite(_writeHandle, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    }
    // Fills page `pageNumber` on the device with `value`.
    void fillPage(uint32_t pageNumber, uint8_t value) const {
        write(superBlock.pageOffset(pageNumber), std::vector<uint8_t>(superBlock.pageSize(), value));
    }

    int readHandle() const { return _readHandle; }
    int writeHandle() const { return _writeHandle; }

    SuperBlock superBlock;

private:
    static void putBE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }

    TemporaryDirectory _directory;
    std::string _path;
    int _writeHandle = -1;
    int _readHandle = -1;
};

using TraceRecorder = CapturingTraceSink;

struct MonitorCall {
    bool started;  // pageFlushStarted, else pageFlushed
    const Page* page;
    bool headerOnly;
    bool operator==(const MonitorCall&) const = default;
};

class MonitorRecorder : public IPageCacheMonitor {
public:
    void pageFlushStarted(Page* page, bool headerOnly) override { calls.push_back({true, page, headerOnly}); }
    void pageFlushed(Page* page, bool headerOnly) override { calls.push_back({false, page, headerOnly}); }
    std::vector<MonitorCall> calls;
};

// A one-shot signal between test threads.
class Signal {
public:
    void set() {
        std::lock_guard<std::mutex> guard(_mutex);
        _set = true;
        _condition.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _set; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _set = false;
};

}  // namespace vorlan::testing

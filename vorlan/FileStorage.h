// The storage whose device is one file (or any path that opens like one, such as a block
// device). Its creator sets the device size and the base offset before opening or formatting.
// Handles are opened for unbuffered I/O (O_DIRECT); where the file system refuses that, buffered
// with O_DSYNC so that a completed write has still reached the device.
//
// A file storage works through the file system it was made with (the process's current one by
// default) for every access of its own: opening, sizing, reserving and syncing its file and every
// page and super block transfer. Another storage in the same process may use another one, so a
// test can break one storage's device while the rest go on.
//
// The size and base offset are guarded by the storage's mutex.
#pragma once

#include <cstdint>
#include <string>

#include "platform/IFileSystem.h"
#include "vorlan/AutoIncreasingFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/transaction/NullTransactionHandler.h"

namespace vorlan {

class FileStorage : public Storage {
public:
    // The sector size assumed when neither the file system nor the block device tells.
    static constexpr int DefaultIoMinBlockSize = 2048;
    // Pages reserved on the device ahead of those in use, at a time.
    static constexpr uint32_t ReservationPages = 16;

    // File storages keep no log of their own.
    explicit FileStorage(IFileSystem& fileSystem = IFileSystem::current()) : Storage(fileSystem) {
        setStorageLogEnabled(false);
    }
    ~FileStorage() override = default;

    // -1 without an exception when a writable handle is asked for a file without write bits or
    // when the open fails; SystemException when the file's mode cannot be read for that test.
    int openHandle(const std::string& path, bool readOnly) override;
    uint64_t baseOffset() override;
    // The direct I/O alignment that the file system reports for the storage's path (its
    // directory while the file does not exist), else the logical block size of the block device
    // under it, else DefaultIoMinBlockSize.
    int ioMinBlockSize() override;
    uint64_t size() override;
    IFreePageAllocator& freePageAllocator() override { return _freePageAllocator; }
    // File storages keep no journal: the storage's own null handler.
    ITransactionHandler& transactionHandler() override { return _transactionHandler; }
    // The preparer that walks the media chain.
    IOverwritePreparer* overwritePreparer() override;

    // Reserves the file's blocks for the pages the allocator would hand out next, so that a disk
    // that fills up refuses the frame that would need them (the recording then stops cleanly)
    // instead of failing a page write later. False only when the disk is full; a file system
    // that cannot reserve is taken at its word.
    bool reserveSpace(uint32_t pages) override;

    // fdatasync of the write handle: unbuffered writes may still sit in the device's cache, and a
    // file that grew needs its new size on the device to be read back.
    void syncDevice() override;

    // A file storage opens with the corruption check only.
    bool open(const std::string& path) override;
    using Storage::open;
    void format(const FormatParameters& parameters) override;

    // Also bounds how far the file may grow: (bytes - 4096) / 524288 pages.
    void setSize(uint64_t bytes);
    void setBaseOffset(uint64_t offset);

    // The logical block size that sysfs under `sysfsRoot` gives for block device deviceMajor:deviceMinor (the
    // whole disk's for a partition), or 0 when it is missing or not a plausible sector size.
    static uint32_t logicalBlockSize(uint32_t deviceMajor, uint32_t deviceMinor,
                                     const std::string& sysfsRoot = "/sys");

private:
    void forgetReservation();

    uint64_t _size = 0;
    uint64_t _baseOffset = 0;
    AutoIncreasingFreePageAllocator _freePageAllocator;
    NullTransactionHandler _transactionHandler;
    // How far the blocks of the file are known to be reserved, for the handle that reserved them.
    uint64_t _reservedEnd = 0;
    int _reservedHandle = -1;
};

}  // namespace vorlan

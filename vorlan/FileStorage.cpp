#include "vorlan/FileStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "platform/IFileSystem.h"
#include "vorlan/File.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/MediaOverwritePreparer.h"

namespace vorlan {
namespace {

// Super block header writes are 512 bytes and must be whole transfer units, so a smaller
// alignment is raised to 512 (still a multiple of it). Anything that is not a power of two, or
// is beyond 1 MiB, is not a sector size but a misreading.
constexpr uint32_t MinSectorSize = 512;
constexpr uint32_t MaxSectorSize = 1u << 20;

uint32_t plausibleSectorSize(uint64_t value) {
    if (value == 0 || value > MaxSectorSize || (value & (value - 1)) != 0) return 0;
    return value < MinSectorSize ? MinSectorSize : static_cast<uint32_t>(value);
}

// The whole of a small sysfs attribute as an unsigned number, or 0.
uint64_t readNumber(const std::string& path) {
    std::ifstream in(path);
    if (!in) return 0;
    std::string text;
    std::getline(in, text);
    if (text.empty() || text.size() > 10) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

int FileStorage::openHandle(const std::string& path, bool readOnly) {
    IFileSystem& fileSystem = this->fileSystem();
    if (!readOnly && File::isReadOnly(path, fileSystem)) return -1;
    const int access = readOnly ? O_RDONLY : O_RDWR;
    int handle = fileSystem.open(path.c_str(), access | O_DIRECT, 0);
    if (handle < 0 && errno == EINVAL) {
        // The file system does not do unbuffered I/O; write-through keeps a completed write on
        // the device all the same.
        handle = fileSystem.open(path.c_str(), access | O_DSYNC, 0);
    }
    return handle < 0 ? -1 : handle;
}

uint64_t FileStorage::baseOffset() {
    MutexLock lock(mutex());
    return _baseOffset;
}

int FileStorage::ioMinBlockSize() {
    IFileSystem& fileSystem = this->fileSystem();
    std::string target = path();
    if (target.empty()) target = ".";
    struct stat status {};
    if (fileSystem.stat(target.c_str(), &status) != 0) {
        target = File::directoryOf(target);
        if (fileSystem.stat(target.c_str(), &status) != 0) return DefaultIoMinBlockSize;
    }
    if (const uint32_t alignment = plausibleSectorSize(fileSystem.directIoAlignment(target.c_str()))) {
        return static_cast<int>(alignment);
    }
    // A block device node lives on devtmpfs; its sectors are those of the device it names.
    const dev_t device = S_ISBLK(status.st_mode) ? status.st_rdev : status.st_dev;
    if (const uint32_t sectorSize = logicalBlockSize(major(device), minor(device))) {
        return static_cast<int>(sectorSize);
    }
    return DefaultIoMinBlockSize;
}

uint64_t FileStorage::size() {
    MutexLock lock(mutex());
    return _size;
}

void FileStorage::setSize(uint64_t bytes) {
    MutexLock lock(mutex());
    _size = bytes;
    if (bytes > 4096) {
        _freePageAllocator.setLimit(
            static_cast<uint32_t>(std::min<uint64_t>((bytes - 4096) >> 19, 0x0FFFFFFF)));
    }
}

IOverwritePreparer* FileStorage::overwritePreparer() {
    return new MediaOverwritePreparer();
}

bool FileStorage::reserveSpace(uint32_t pages) {
    MutexLock lock(mutex());
    const int handle = writeHandle();
    if (handle < 0 || pages == 0) return true;
    if (handle != _reservedHandle) {
        _reservedHandle = handle;
        _reservedEnd = 0;
    }
    const uint64_t limit = _freePageAllocator.limit();
    const uint64_t highWater = _freePageAllocator.highWaterMark();
    const auto endOf = [&](uint64_t count) -> uint64_t {
        const uint64_t last = std::min(highWater + count, limit);
        return last == 0 ? 0 : superBlock().pageOffset(static_cast<uint32_t>(last)) + superBlock().pageSize();
    };
    const uint64_t needed = endOf(pages);
    if (needed <= _reservedEnd) return true;
    // Reserving a stretch at a time keeps this to one call every few pages; near the end of the
    // disk only what the frame needs is asked for. The file keeps its size: the blocks are
    // reserved beyond its end until pages are written.
    for (const uint64_t end : {endOf(std::max<uint64_t>(pages, ReservationPages)), needed}) {
        if (fileSystem().fallocate(handle, FALLOC_FL_KEEP_SIZE, _reservedEnd, end - _reservedEnd) == 0) {
            _reservedEnd = end;
            return true;
        }
        if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return true;  // cannot reserve here
    }
    trace("[FileStorage] the device has no room for %u more pages\n", pages);
    return false;
}

void FileStorage::syncDevice() {
    const int handle = writeHandle();
    if (handle < 0) return;
    if (fileSystem().fdatasync(handle) != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, errno);
    }
}

bool FileStorage::open(const std::string& path) {
    forgetReservation();
    return Storage::open(path, false, StorageOpenParameter::Check);
}

void FileStorage::format(const FormatParameters& parameters) {
    forgetReservation();
    Storage::format(parameters);
}

// Another file may sit under the same handle number now.
void FileStorage::forgetReservation() {
    MutexLock lock(mutex());
    _reservedEnd = 0;
    _reservedHandle = -1;
}

void FileStorage::setBaseOffset(uint64_t offset) {
    MutexLock lock(mutex());
    _baseOffset = offset;
}

uint32_t FileStorage::logicalBlockSize(uint32_t deviceMajor, uint32_t deviceMinor,
                                       const std::string& sysfsRoot) {
    const std::string device =
        sysfsRoot + "/dev/block/" + std::to_string(deviceMajor) + ":" + std::to_string(deviceMinor);
    uint64_t value = readNumber(device + "/queue/logical_block_size");
    // A partition has no queue of its own; the link resolves to a directory inside its disk's.
    if (value == 0) value = readNumber(device + "/../queue/logical_block_size");
    return plausibleSectorSize(value);
}

}  // namespace vorlan

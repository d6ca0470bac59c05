/*
 * Wraps file access for a storage: static helpers create, size, probe and remove files by path,
 * and a File object writes synchronously at a position it tracks itself. Every call goes through
 * the IFileSystem the caller passes, apart from the block device size query, which calls ioctl
 * directly. The File object must be opened before write or seek; open resets the position to 0,
 * seek moves it, and each write advances it. Failures are raised as SystemException.
 */
#include "vorlan/File.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "foundation/SystemException.h"
#include "platform/IFileSystem.h"

namespace vorlan {
namespace {

constexpr mode_t NewFileMode = 0666;  // narrowed by the umask

}  // namespace

std::string File::directoryOf(const std::string& path) {
    const std::string directory = std::filesystem::path(path).parent_path().string();
    // An empty parent means a bare name. For example, "rec.vor" gives ".", while "/data/rec.vor"
    // gives "/data".
    return directory.empty() ? std::string(".") : directory;
}

void File::create(const std::string& path, uint64_t size, IFileSystem& fileSystem) {
    // O_EXCL makes an existing path fail here instead of being truncated.
    const int handle = fileSystem.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_DSYNC, NewFileMode);
    if (handle < 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    // ftruncate grows the new empty file to `size` bytes.
    if (fileSystem.ftruncate(handle, size) != 0) {
        const int error = errno;  // close and unlink below would overwrite it
        fileSystem.close(handle);
        fileSystem.unlink(path.c_str());
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, error);
    }
    // The result of close is not checked.
    fileSystem.close(handle);
}

uint64_t File::size(int handle, IFileSystem& fileSystem) {
    struct stat status {};
    if (fileSystem.fstat(handle, &status) != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
    if (S_ISBLK(status.st_mode)) {
        // A block device has no file length; its size comes from the device.
        uint64_t bytes = 0;
        if (::ioctl(handle, BLKGETSIZE64, &bytes) != 0) {
            throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        return bytes;
    }
    // A regular file's length comes straight from fstat.
    return static_cast<uint64_t>(status.st_size);
}

bool File::isReadOnly(const std::string& path, IFileSystem& fileSystem) {
    struct stat status {};
    if (fileSystem.stat(path.c_str(), &status) != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
    // 0222 masks the write bits for owner, group and others. Mode 0444 gives 0 (read-only); mode
    // 0644 gives 0200 (writable).
    return (status.st_mode & 0222) == 0;
}

uint64_t File::freeSize(const std::string& path, IFileSystem& fileSystem) {
    struct statvfs status {};
    // statvfs asks about the directory, so this works before the file itself exists.
    if (fileSystem.statvfs(directoryOf(path).c_str(), &status) != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
    uint64_t bytes = 0;
    // f_bavail counts the blocks open to unprivileged users and f_frsize is the block size. For
    // example, 1000000 blocks of 4096 bytes give 4096000000 bytes. A product too large for 64 bits
    // saturates to the maximum.
    if (__builtin_mul_overflow(static_cast<uint64_t>(status.f_bavail), static_cast<uint64_t>(status.f_frsize),
                               &bytes)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return bytes;
}

bool File::exists(const std::string& path, IFileSystem& fileSystem) {
    // Non-blocking so that probing a FIFO without a writer cannot hang.
    const int handle = fileSystem.open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (handle >= 0) {
        fileSystem.close(handle);
        return true;
    }
    // errno still holds the failed open's error here. For other errors such as EACCES, stat
    // decides, and stat needs no read permission on the file.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    struct stat status {};
    return fileSystem.stat(path.c_str(), &status) == 0;
}

bool File::remove(const std::string& path, IFileSystem& fileSystem) {
    return fileSystem.unlink(path.c_str()) == 0;
}

File::~File() {
    // The result of close is ignored in the destructor.
    close();
}

void File::open(const std::string& path, int mode) {
    // Closing first means _handle stays -1 if the new open throws.
    close();
    int flags = 0;
    // Read and Write together give O_RDWR, Write alone gives O_WRONLY, and anything else gives
    // O_RDONLY. For example, Read|Write|Create (11) gives O_RDWR|O_CREAT|O_TRUNC.
    if ((mode & Read) != 0 && (mode & Write) != 0) {
        flags = O_RDWR;
    } else if ((mode & Write) != 0) {
        flags = O_WRONLY;
    } else {
        flags = O_RDONLY;
    }
    if ((mode & WriteThrough) != 0) flags |= O_DSYNC;
    if ((mode & Create) != 0) flags |= O_CREAT | O_TRUNC;
    const int handle = _fileSystem.open(path.c_str(), flags, NewFileMode);
    if (handle < 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    _handle = handle;
    // Writes use pwrite at _position, so the descriptor's own offset is never used.
    _position = 0;
}

uint32_t File::write(const void* buffer, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t written = 0;
    // pwrite may take fewer bytes than asked. If length 8192 gets 4096 back, the next call writes
    // the remaining 4096 at the position plus 4096.
    while (written < length) {
        const ssize_t count = _fileSystem.pwrite(_handle, bytes + written, length - written, _position);
        if (count < 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        // A regular file that takes nothing is full; looping on it would never end.
        if (count == 0) {
            throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, ENOSPC);
        }
        // count is at most length - written, so it fits in 32 bits.
        written += static_cast<uint32_t>(count);
        _position += static_cast<uint64_t>(count);
    }
    return written;
}

void File::seek(uint64_t offset) {
    if (_handle < 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EBADF);
    // Offsets beyond off_t would wrap to negative positions in pwrite.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EINVAL);
    }
    // An offset past the end is accepted, and a later write there extends the file.
    _position = offset;
}

bool File::close() {
    // A second close, or a close before open, returns true and does nothing.
    if (_handle < 0) return true;
    const int handle = _handle;
    _handle = -1;  // Linux releases the descriptor even when close reports an error
    return _fileSystem.close(handle) == 0;
}

}  // namespace vorlan

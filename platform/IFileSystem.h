// Where files enter the system. Every open, transfer, size query and removal of the engine goes
// through an IFileSystem, so that tests can observe each transfer (handle, offset, length, order)
// and inject faults through a wrapper, in the manner of an Env. A storage works through the one it
// was made with, which defaults to the process's current one at that moment; installing another
// later changes what new storages and the tools use, not the storages that exist.
//
// The calls mirror POSIX: they return -1 and set errno on failure.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vorlan {

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual int close(int handle) = 0;
    virtual ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) = 0;
    virtual ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) = 0;
    virtual int ftruncate(int handle, uint64_t length) = 0;
    // fallocate(2): reserves the blocks of [offset, offset + length) on the device.
    virtual int fallocate(int handle, int mode, uint64_t offset, uint64_t length) = 0;
    // fdatasync(2): what was written through `handle`, and the size and blocks that reading it
    // back needs, survive a power cut once this returns 0. Unbuffered writes alone do not: the
    // device may still hold them in its cache, and a file that grew may lose its new size.
    virtual int fdatasync(int handle) = 0;
    virtual int fstat(int handle, struct stat* status) = 0;
    virtual int stat(const char* path, struct stat* status) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int statvfs(const char* path, struct statvfs* status) = 0;
    // The alignment that unbuffered transfers on `path` need (offsets, lengths and buffers), or 0
    // when the system does not say.
    virtual uint32_t directIoAlignment(const char* path) = 0;

    // The file system in use (the real one unless a test installed another).
    static IFileSystem& current();
    // Installs `fileSystem` (not owned); null restores the real one. Returns the previous one.
    static IFileSystem* install(IFileSystem* fileSystem);
};

}  // namespace vorlan

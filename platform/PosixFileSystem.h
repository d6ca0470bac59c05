// The real file system.
#pragma once

#include "platform/IFileSystem.h"

namespace vorlan {

// Each call forwards to the system call of the same name. Transfers, size changes, opens and syncs
// are retried when a signal interrupts them.
class PosixFileSystem : public IFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override;
    int close(int handle) override;
    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override;
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override;
    int ftruncate(int handle, uint64_t length) override;
    int fallocate(int handle, int mode, uint64_t offset, uint64_t length) override;
    int fdatasync(int handle) override;
    int fstat(int handle, struct stat* status) override;
    int stat(const char* path, struct stat* status) override;
    int unlink(const char* path) override;
    int statvfs(const char* path, struct statvfs* status) override;
    uint32_t directIoAlignment(const char* path) override;

    // The single instance that IFileSystem::current falls back to when nothing is installed. It is
    // never destroyed.
    static PosixFileSystem& instance();
};

}  // namespace vorlan

// Forwards every call to the file system that is the process's current one at the moment of the
// call. A storage is bound to one file system when it is made; a fixture whose storage lives
// longer than the file systems its tests install one at a time gives the storage this instead.
#pragma once

#include "platform/IFileSystem.h"

namespace vorlan::testing {

class CurrentFileSystem : public IFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override { return now().open(path, flags, mode); }
    int close(int handle) override { return now().close(handle); }
    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override {
        return now().pread(handle, buffer, length, offset);
    }
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
        return now().pwrite(handle, buffer, length, offset);
    }
    int ftruncate(int handle, uint64_t length) override { return now().ftruncate(handle, length); }
    int fallocate(int handle, int mode, uint64_t offset, uint64_t length) override {
        return now().fallocate(handle, mode, offset, length);
    }
    int fdatasync(int handle) override { return now().fdatasync(handle); }
    int fstat(int handle, struct stat* status) override { return now().fstat(handle, status); }
    int stat(const char* path, struct stat* status) override { return now().stat(path, status); }
    int unlink(const char* path) override { return now().unlink(path); }
    int statvfs(const char* path, struct statvfs* status) override { return now().statvfs(path, status); }
    uint32_t directIoAlignment(const char* path) override { return now().directIoAlignment(path); }

private:
    // Never this object itself: nobody installs it.
    static IFileSystem& now() { return IFileSystem::current(); }
};

}  // namespace vorlan::testing

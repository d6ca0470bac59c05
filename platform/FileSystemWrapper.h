// Forwards every call to another file system. Tests derive from it and override the calls they
// want to observe or break.
#pragma once

#include "platform/IFileSystem.h"

namespace vorlan {

// Holds a reference to the target and does not own it, so the target must outlive the wrapper.
// Each override passes its arguments and its result through unchanged. A subclass that overrides
// one call therefore sees exactly what the engine asked for, and every call it leaves alone
// behaves as the target does.
class FileSystemWrapper : public IFileSystem {
public:
    // Explicit, so that an IFileSystem never turns into a wrapper through an implicit conversion.
    explicit FileSystemWrapper(IFileSystem& target) : _target(target) {}

    int open(const char* path, int flags, mode_t mode) override { return _target.open(path, flags, mode); }
    int close(int handle) override { return _target.close(handle); }
    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override {
        return _target.pread(handle, buffer, length, offset);
    }
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override {
        return _target.pwrite(handle, buffer, length, offset);
    }
    int ftruncate(int handle, uint64_t length) override { return _target.ftruncate(handle, length); }
    int fallocate(int handle, int mode, uint64_t offset, uint64_t length) override {
        return _target.fallocate(handle, mode, offset, length);
    }
    int fdatasync(int handle) override { return _target.fdatasync(handle); }
    int fstat(int handle, struct stat* status) override { return _target.fstat(handle, status); }
    int stat(const char* path, struct stat* status) override { return _target.stat(path, status); }
    int unlink(const char* path) override { return _target.unlink(path); }
    int statvfs(const char* path, struct statvfs* status) override { return _target.statvfs(path, status); }
    uint32_t directIoAlignment(const char* path) override { return _target.directIoAlignment(path); }

    // Lets a subclass reach the wrapped file system, for instance to forward an overridden call
    // after recording or changing its arguments.
    IFileSystem& target() { return _target; }

private:
    // A reference member makes the wrapper copyable but not assignable.
    IFileSystem& _target;
};

}  // namespace vorlan

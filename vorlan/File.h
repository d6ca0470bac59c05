// Files outside the page store: static helpers that create, size and probe files by path, and a
// small file object for plain synchronous writes (the converter appends its closing bytes with
// it). Everything goes through the file system the caller names: a storage passes its own, other
// callers get the process's current one (for a File object, the one current when it was made).
//
// Failures raise SystemException carrying the errno of the call that failed. A File object owns
// its handle and closes it on destruction; it is not shared between threads and has no mutex.
#pragma once

#include <cstdint>
#include <string>

#include "platform/IFileSystem.h"

namespace vorlan {

class File {
public:
    // Mode bits of open.
    static constexpr int Read = 1;
    static constexpr int Write = 2;
    static constexpr int WriteThrough = 4;
    static constexpr int Create = 8;  // create or truncate instead of opening an existing file

    // Creates a new file of `size` bytes, write-through; fails when the file exists. When the
    // size cannot be set the half-made file is removed before the exception leaves.
    static void create(const std::string& path, uint64_t size,
                       IFileSystem& fileSystem = IFileSystem::current());
    static uint64_t size(int handle, IFileSystem& fileSystem = IFileSystem::current());
    // True when no one has a write bit on the file: root may write anything, so the mode bits are
    // the only read-only attribute there is.
    static bool isReadOnly(const std::string& path, IFileSystem& fileSystem = IFileSystem::current());
    // Free bytes for an unprivileged writer on the file system of the directory that holds `path`.
    static uint64_t freeSize(const std::string& path, IFileSystem& fileSystem = IFileSystem::current());
    // True when the file can be opened for reading, or when the open fails for a reason other
    // than a missing file or directory and the name still exists. Never raises.
    static bool exists(const std::string& path, IFileSystem& fileSystem = IFileSystem::current());
    // Never raises.
    static bool remove(const std::string& path, IFileSystem& fileSystem = IFileSystem::current());
    // The directory that holds `path`: "." for a bare name.
    static std::string directoryOf(const std::string& path);

    explicit File(IFileSystem& fileSystem = IFileSystem::current()) : _fileSystem(fileSystem) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens with the mode bits above; a file that is already open is closed first.
    void open(const std::string& path, int mode);
    // Writes all of `buffer` at the file pointer and moves the pointer past it. Returns `length`.
    uint32_t write(const void* buffer, uint32_t length);
    // Moves the file pointer to an absolute offset.
    void seek(uint64_t offset);
    // True when there was nothing to close or the close succeeded; the handle is invalid after.
    bool close();

    int handle() const { return _handle; }

private:
    IFileSystem& _fileSystem;
    int _handle = -1;
    uint64_t _position = 0;
};

}  // namespace vorlan

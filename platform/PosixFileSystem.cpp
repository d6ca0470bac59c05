/*
 * Supplies the real file system by forwarding each call to the POSIX function of the same name. It
 * also holds the process-wide installed file system that IFileSystem::current reads and install
 * swaps. open, pread, pwrite, ftruncate, fallocate and fdatasync go through retryInterrupted;
 * close, fstat, stat, unlink and statvfs are called once.
 */
#include "platform/PosixFileSystem.h"

#include "platform/DirectIoAlignment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vorlan {
namespace {
// Null stands for the real file system. The pointer is atomic so that install and current may run
// on different threads without a lock.
std::atomic<IFileSystem*> installed{nullptr};

// Retries a call that a signal interrupted before it transferred anything.
template <typename Call>
auto retryInterrupted(Call call) {
    for (;;) {
        auto result = call();
        // Any result other than -1, or a -1 with another errno, is returned as is. A short
        // transfer counts as a result and is not resumed here.
        if (result != -1 || errno != EINTR) return result;
    }
}
}  // namespace

IFileSystem& IFileSystem::current() {
    IFileSystem* fileSystem = installed.load(std::memory_order_acquire);
    // The returned reference is good only while an installed file system stays alive; the caller
    // of install owns it.
    return fileSystem != nullptr ? *fileSystem : PosixFileSystem::instance();
}

IFileSystem* IFileSystem::install(IFileSystem* fileSystem) {
    // Acquire-release pairs with the acquire load in current, so a thread that sees the new
    // pointer also sees how that object was set up.
    return installed.exchange(fileSystem, std::memory_order_acq_rel);
}

PosixFileSystem& PosixFileSystem::instance() {
    // Made on first use and never deleted, so the reference stays valid even during static
    // destruction.
    static PosixFileSystem* fileSystem = new PosixFileSystem();
    return *fileSystem;
}

int PosixFileSystem::open(const char* path, int flags, mode_t mode) {
    // O_CLOEXEC is always added, so handles never pass into programs that the process executes.
    return retryInterrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int PosixFileSystem::close(int handle) { return ::close(handle); }

ssize_t PosixFileSystem::pread(int handle, void* buffer, size_t length, uint64_t offset) {
    return retryInterrupted([&] { return ::pread(handle, buffer, length, static_cast<off_t>(offset)); });
}

ssize_t PosixFileSystem::pwrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    return retryInterrupted([&] { return ::pwrite(handle, buffer, length, static_cast<off_t>(offset)); });
}

int PosixFileSystem::ftruncate(int handle, uint64_t length) {
    return retryInterrupted([&] { return ::ftruncate(handle, static_cast<off_t>(length)); });
}

int PosixFileSystem::fstat(int handle, struct stat* status) { return ::fstat(handle, status); }

int PosixFileSystem::stat(const char* path, struct stat* status) { return ::stat(path, status); }

int PosixFileSystem::unlink(const char* path) { return ::unlink(path); }

int PosixFileSystem::fallocate(int handle, int mode, uint64_t offset, uint64_t length) {
    return retryInterrupted(
        [&] { return ::fallocate(handle, mode, static_cast<off_t>(offset), static_cast<off_t>(length)); });
}

int PosixFileSystem::fdatasync(int handle) {
    return retryInterrupted([&] { return ::fdatasync(handle); });
}

int PosixFileSystem::statvfs(const char* path, struct statvfs* status) { return ::statvfs(path, status); }

uint32_t PosixFileSystem::directIoAlignment(const char* path) { return queryDirectIoAlignment(path); }

}  // namespace vorlan

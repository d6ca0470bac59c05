/*
 * Carries out block transfers synchronously through the file system the caller passes. The forms
 * without one use the process's current file system. A request runs its blocks in order, and the
 * first one that fails raises and stops the rest. The single-block read retries once before
 * raising; the single-block write does not retry. The singleton instance is created lazily under a
 * mutex.
 */
#include "vorlan/aio/AIOContext.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/IOException.h"
#include "platform/IFileSystem.h"

namespace vorlan {

std::atomic<AIOContext*> AIOContext::_instance{nullptr};

namespace {
std::mutex& creationMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

// Double-checked creation: the acquire load skips the lock once an instance is published. The
// re-check under the lock stops two racing callers from each creating one.
AIOContext* AIOContext::getInstance() {
    AIOContext* instance = _instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> guard(creationMutex());
    instance = _instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new AIOContext();  // owned by the singleton list
        _instance.store(instance, std::memory_order_release);
    }
    return instance;
}

AIOContext::~AIOContext() {
    // Clearing the pointer lets a later getInstance build a fresh context instead of returning a
    // destroyed one.
    _instance.store(nullptr, std::memory_order_release);
}

// The wait flag and the mutex are ignored because every block completes before the next one
// starts.
void AIOContext::request(IFileSystem& fileSystem, const AIOControlBlock blocks[], int count, bool, Mutex*) {
    for (int i = 0; i < count; ++i) perform(fileSystem, blocks[i]);
}

void AIOContext::request(const AIOControlBlock blocks[], int count, bool wait, Mutex* mutex) {
    request(IFileSystem::current(), blocks, count, wait, mutex);
}

void AIOContext::read(int handle, void* buffer, uint64_t offset, uint32_t length) {
    read(IFileSystem::current(), handle, buffer, offset, length);
}

void AIOContext::write(int handle, const void* buffer, uint64_t offset, uint32_t length) {
    write(IFileSystem::current(), handle, buffer, offset, length);
}

void AIOContext::perform(IFileSystem& fileSystem, const AIOControlBlock& block) {
    if (block.operation == AIOControlBlock::Read) {
        const ssize_t transferred = fileSystem.pread(block.handle, block.buffer, block.length, block.offset);
        if (transferred < 0) {
            // errno still holds the failure of pread here, since nothing runs between the call and
            // the throw.
            throw IOException(__FILE__, __LINE__, __PRETTY_FUNCTION__, errno, block.handle, block.offset,
                              block.length);
        }
        // A short read (past the end of the file) is not an error. The rest of the buffer reads
        // as zeros, as the unwritten part of a grown file would, instead of keeping whatever a
        // recycled block held before.
        if (static_cast<uint64_t>(transferred) < block.length) {
            std::memset(static_cast<uint8_t*>(block.buffer) + transferred, 0, block.length - transferred);
        }
        return;
    }
    if (block.operation == AIOControlBlock::Write) {
        const ssize_t transferred = fileSystem.pwrite(block.handle, block.buffer, block.length, block.offset);
        if (transferred < 0) {
            throw IOException(__FILE__, __LINE__, __PRETTY_FUNCTION__, errno, block.handle, block.offset,
                              block.length);
        }
        // A partial write is raised as a full-device failure and is not retried for the remaining
        // bytes.
        if (static_cast<uint64_t>(transferred) != block.length) {
            // A regular file stops short only when the device is full.
            throw IOException(__FILE__, __LINE__, __PRETTY_FUNCTION__, ENOSPC, block.handle, block.offset,
                              block.length);
        }
        return;
    }
    // Any operation other than Read or Write reaches here and is rejected with EINVAL before
    // anything is transferred.
    throw IOException(__FILE__, __LINE__, __PRETTY_FUNCTION__, EINVAL, block.handle, block.offset,
                      block.length);
}

void AIOContext::read(IFileSystem& fileSystem, int handle, void* buffer, uint64_t offset, uint32_t length) {
    AIOControlBlock block;
    block.handle = handle;
    block.operation = AIOControlBlock::Read;
    block.buffer = buffer;
    block.offset = offset;
    block.length = length;
    // Only the retry's exception reaches the caller; the first failure is swallowed.
    try {
        request(fileSystem, &block, 1);
    } catch (const Exception&) {
        request(fileSystem, &block, 1);  // once more; a second failure is the caller's
    }
}

void AIOContext::write(IFileSystem& fileSystem, int handle, const void* buffer, uint64_t offset,
                       uint32_t length) {
    AIOControlBlock block;
    block.handle = handle;
    block.operation = AIOControlBlock::Write;
    // pwrite only reads this buffer; the cast exists only because the control block's field is
    // non-const.
    block.buffer = const_cast<void*>(buffer);
    block.offset = offset;
    block.length = length;
    request(fileSystem, &block, 1);
}

}  // namespace vorlan

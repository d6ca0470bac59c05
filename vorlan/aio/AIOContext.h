// Block I/O for the storage engine. Requests run their blocks one after another, in order, each
// to completion, straight to the device (the handles are opened unbuffered where the file system
// allows it). A failed or short write raises IOException with the block's handle, offset and
// length; a read is repeated once before its failure is passed on.
//
// Every transfer goes through the file system the caller names: a storage passes its own, so that
// the storages of one process each keep their own view of the device (the seam where tests watch
// and break I/O). Without one, the process's current file system at the time of the request.
// The context holds no state; requests are re-entrant and concurrent callers are not serialised.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/ISingleton.h"
#include "vorlan/aio/AIOControlBlock.h"

namespace vorlan {

class IFileSystem;
class Mutex;

class AIOContext : public ISingleton {
public:
    static AIOContext* getInstance();
    ~AIOContext() override;

    // The flag and the mutex are accepted for callers that pass them; they change nothing.
    void request(IFileSystem& fileSystem, const AIOControlBlock blocks[], int count, bool wait = true,
                 Mutex* mutex = nullptr);
    void read(IFileSystem& fileSystem, int handle, void* buffer, uint64_t offset, uint32_t length);
    void write(IFileSystem& fileSystem, int handle, const void* buffer, uint64_t offset, uint32_t length);

    void request(const AIOControlBlock blocks[], int count, bool wait = true, Mutex* mutex = nullptr);
    void read(int handle, void* buffer, uint64_t offset, uint32_t length);
    void write(int handle, const void* buffer, uint64_t offset, uint32_t length);

private:
    AIOContext() = default;
    static void perform(IFileSystem& fileSystem, const AIOControlBlock& block);

    static std::atomic<AIOContext*> _instance;
};

}  // namespace vorlan

// Block I/O for the storage engine. Requests run their blocks one after another, in order, each
// to completion, straight to the device (the handles are opened unbuffered where the file system
// allows it). A failed or short write raises IOException with the block's handle, offset and
// length; a read is repeated once before its failure is passed on.
//
// Every transfer goes through IFileSystem::current(), the seam where tests watch and break I/O.
// Requests are re-entrant: concurrent callers are not serialised here.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/ISingleton.h"
#include "vorlan/aio/AIOControlBlock.h"

namespace vorlan {

class Mutex;

class AIOContext : public ISingleton {
public:
    static AIOContext* getInstance();
    ~AIOContext() override;

    // The flag and the mutex are accepted for callers that pass them; they change nothing.
    void request(const AIOControlBlock blocks[], int count, bool wait = true, Mutex* mutex = nullptr);
    void read(int handle, void* buffer, uint64_t offset, uint32_t length);
    void write(int handle, const void* buffer, uint64_t offset, uint32_t length);

private:
    AIOContext() = default;
    void perform(const AIOControlBlock& block);

    static std::atomic<AIOContext*> _instance;
};

}  // namespace vorlan

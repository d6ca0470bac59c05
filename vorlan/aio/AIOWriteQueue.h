// Asynchronous writes of one storage: the recording thread hands a write over and goes on filling
// pages while writer threads perform it through AIOContext, on the storage's own file system (the
// seam sees every transfer, as it sees the synchronous ones).
//
// Order. A write is issued only after every write it must follow has completed:
// - the writes it names in `after` (a page's header sector after its data sectors);
// - every earlier write whose byte range overlaps its own (the newest bytes win);
// - the last fence: a write queued as a fence (a super block commit) goes before every write
//   queued after it, so a page the track list names is never written before the list.
// Writes with none of these between them may be in flight together. drain() waits for every
// write queued before it: a sync must not start before the writes it makes durable are done.
//
// A fence queued while the last fence still waits, over the same bytes (or a range that holds
// or is held by its range), is written into that waiting write instead: the super block then
// goes out once for the pages queued behind it, and still before each of them. What the device
// may see is the newer track list ahead of a page it names, as before.
//
// Buffers. Each write's bytes are copied when it is queued, so the caller may change or reuse its
// block at once. The copies come from blocks the queue recycles; at most `limitBytes` of them are
// queued at a time (a caller waits for room), so memory stays flat however long the recording.
//
// Failure. The first write that fails stops the queue: nothing queued after it is issued (a write
// that had to follow it must not reach the device without it), and every later write, drain and
// check raises that write's IOException, until reset(). A failure is never reported as success.
//
// Thread safety: every operation may be called from any thread; one thread queues writes (the
// storage's writer), readers on other threads call awaitRange before they read the device.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/IOException.h"

namespace vorlan {

class IFileSystem;

class AIOWriteQueue {
public:
    // Identifies a queued write; 0 is none.
    using Ticket = uint64_t;

    // One writer: the disks measured take writes no faster side by side, and a commit that waits
    // behind the pages takes in the commits queued meanwhile.
    static constexpr int DefaultWriters = 1;
    static constexpr size_t DefaultLimitBytes = 4u << 20;

    // `fileSystem` (not owned) must outlive the queue. `writers` threads perform the writes.
    explicit AIOWriteQueue(IFileSystem& fileSystem, int writers = DefaultWriters,
                           size_t limitBytes = DefaultLimitBytes);
    // Waits for the writes in flight, drops those not yet issued, and ends the threads. Call
    // drain() first for writes that must reach the device.
    ~AIOWriteQueue();
    AIOWriteQueue(const AIOWriteQueue&) = delete;
    AIOWriteQueue& operator=(const AIOWriteQueue&) = delete;

    // Copies `length` bytes from `buffer` and queues their write at `offset` of `handle`, to be
    // issued after the writes of `after` (see the order above). A fence goes before every later
    // write. Raises the failure of an earlier write instead of queueing.
    Ticket write(int handle, const void* buffer, uint64_t offset, uint32_t length,
                 std::initializer_list<Ticket> after = {}, bool fence = false);
    // Waits until every write queued so far has completed (or, after a failure, was dropped);
    // raises the failure of any of them.
    void drain();
    // Waits until no queued write overlaps [offset, offset + length): what a read of that range
    // returns is then what was last written there. Never raises.
    void awaitRange(uint64_t offset, uint64_t length);
    // Raises the failure of an earlier write, if there was one.
    void check();
    // Forgets a failure, so that the queue takes writes again (for a storage that was closed).
    void reset();

    // Writes queued and not yet completed.
    size_t pending();

private:
    struct Request {
        Ticket ticket = 0;
        int handle = -1;
        uint64_t offset = 0;
        uint32_t length = 0;
        uint8_t* block = nullptr;
        size_t blockSize = 0;
        std::vector<Ticket> after;
        bool issued = false;
    };

    void run();
    // The first request that may be issued now, or none. REQUIRES: _mutex held.
    std::deque<Request>::iterator nextReady();
    // The last fence, when it waits still and a fence of the same bytes (or of a range that holds
    // or is held by its own) may be written into it instead of being queued. REQUIRES: _mutex
    // held.
    Request* absorbingFence(int handle, uint64_t offset, uint32_t length);
    bool isQueued(Ticket ticket) const;
    bool overlapsQueued(uint64_t offset, uint64_t length) const;
    void raiseFailure() const;
    uint8_t* takeBlock(size_t size);
    void giveBack(uint8_t* block, size_t size);
    void finish(Ticket ticket, const IOException* failure);
    // Gives back the blocks of every write not issued yet and forgets them. REQUIRES: _mutex held.
    void dropUnissued();

    IFileSystem& _fileSystem;
    const size_t _limitBytes;
    std::mutex _mutex;
    std::condition_variable _ready;    // a request may have become ready, or stop
    std::condition_variable _changed;  // a request completed or was dropped
    std::deque<Request> _queued;       // in the order queued; completed ones leave
    std::multimap<size_t, uint8_t*> _spare;
    size_t _queuedBytes = 0;
    size_t _spareBytes = 0;
    Ticket _nextTicket = 1;
    Ticket _fence = 0;
    std::optional<IOException> _failure;
    bool _stopping = false;
    std::vector<std::thread> _writers;
};

}  // namespace vorlan

#include "vorlan/aio/AIOWriteQueue.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vorlan/aio/AIOContext.h"
#include "vorlan/aio/AIOControlBlock.h"

namespace vorlan {
namespace {

// Unbuffered transfers need buffers aligned to the memory page.
constexpr size_t BlockAlignment = 4096;

// Blocks are recycled by size; rounding to a power of two keeps the sizes few.
size_t blockSizeFor(uint32_t length) {
    return std::max(BlockAlignment, std::bit_ceil(static_cast<size_t>(length)));
}

bool overlaps(uint64_t offset, uint64_t length, uint64_t otherOffset, uint64_t otherLength) {
    return offset < otherOffset + otherLength && otherOffset < offset + length;
}

}  // namespace

AIOWriteQueue::AIOWriteQueue(IFileSystem& fileSystem, int writers, size_t limitBytes)
    : _fileSystem(fileSystem), _limitBytes(limitBytes) {
    for (int i = 0; i < std::max(writers, 1); ++i) _writers.emplace_back([this] { run(); });
}

AIOWriteQueue::~AIOWriteQueue() {
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _stopping = true;
        // What was not issued yet is dropped: nobody waits for it any more.
        dropUnissued();
    }
    _ready.notify_all();
    for (std::thread& writer : _writers) writer.join();
    for (const auto& [size, block] : _spare) std::free(block);
    for (const Request& request : _queued) std::free(request.block);
}

AIOWriteQueue::Ticket AIOWriteQueue::write(int handle, const void* buffer, uint64_t offset, uint32_t length,
                                           std::initializer_list<Ticket> after, bool fence) {
    const size_t blockSize = blockSizeFor(length);
    std::unique_lock<std::mutex> lock(_mutex);
    raiseFailure();
    if (fence && std::all_of(after.begin(), after.end(), [](Ticket t) { return t == 0; })) {
        if (Request* waiting = absorbingFence(handle, offset, length)) {
            const uint64_t start = std::min(offset, waiting->offset);
            const uint64_t end = std::max(offset + length, waiting->offset + waiting->length);
            std::memcpy(waiting->block + (offset - start), buffer, length);
            waiting->offset = start;
            waiting->length = static_cast<uint32_t>(end - start);
            return waiting->ticket;
        }
    }
    // A write larger than the limit still goes when nothing else is queued.
    _changed.wait(lock, [&] {
        return _failure.has_value() || _queuedBytes == 0 || _queuedBytes + blockSize <= _limitBytes;
    });
    raiseFailure();
    // The room is taken before the copy, and the copy made without the lock: the writer threads
    // go on finishing and issuing writes meanwhile.
    _queuedBytes += blockSize;
    uint8_t* block = nullptr;
    try {
        block = takeBlock(blockSize);
    } catch (...) {
        _queuedBytes -= blockSize;
        throw;
    }
    lock.unlock();
    std::memcpy(block, buffer, length);
    lock.lock();
    if (_failure) {
        giveBack(block, blockSize);
        _queuedBytes -= blockSize;
        _changed.notify_all();
        raiseFailure();
    }
    Request request;
    request.ticket = _nextTicket++;
    request.handle = handle;
    request.offset = offset;
    request.length = length;
    request.blockSize = blockSize;
    request.block = block;
    for (Ticket ticket : after) {
        if (ticket != 0) request.after.push_back(ticket);
    }
    if (_fence != 0) request.after.push_back(_fence);
    if (fence) _fence = request.ticket;
    const Ticket ticket = request.ticket;
    _queued.push_back(std::move(request));
    lock.unlock();
    _ready.notify_one();
    return ticket;
}

void AIOWriteQueue::drain() {
    std::unique_lock<std::mutex> lock(_mutex);
    const Ticket last = _nextTicket - 1;
    // After a failure too: what was in flight then completes, the rest is dropped.
    _changed.wait(lock, [&] { return _queued.empty() || _queued.front().ticket > last; });
    raiseFailure();
}

void AIOWriteQueue::awaitRange(uint64_t offset, uint64_t length) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return !overlapsQueued(offset, length); });
}

void AIOWriteQueue::check() {
    std::lock_guard<std::mutex> lock(_mutex);
    raiseFailure();
}

void AIOWriteQueue::reset() {
    std::unique_lock<std::mutex> lock(_mutex);
    // Writes in flight finish first: the failure they might still report belongs to the past.
    _changed.wait(lock, [&] { return _queued.empty(); });
    _failure.reset();
    _fence = 0;
}

size_t AIOWriteQueue::pending() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queued.size();
}

void AIOWriteQueue::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        auto ready = _queued.end();
        _ready.wait(lock, [&] {
            if (_stopping) return true;
            ready = nextReady();
            return ready != _queued.end();
        });
        if (_stopping) return;
        ready->issued = true;
        AIOControlBlock block;
        block.handle = ready->handle;
        block.operation = AIOControlBlock::Write;
        block.buffer = ready->block;
        block.offset = ready->offset;
        block.length = ready->length;
        const Ticket ticket = ready->ticket;
        lock.unlock();
        std::optional<IOException> failure;
        try {
            AIOContext::getInstance()->request(_fileSystem, &block, 1);
        } catch (const IOException& e) {
            failure = e;
        }
        lock.lock();
        finish(ticket, failure ? &*failure : nullptr);
    }
}

void AIOWriteQueue::finish(Ticket ticket, const IOException* failure) {
    for (auto it = _queued.begin(); it != _queued.end(); ++it) {
        if (it->ticket != ticket) continue;
        giveBack(it->block, it->blockSize);
        _queuedBytes -= it->blockSize;
        _queued.erase(it);
        break;
    }
    if (failure != nullptr) {
        if (!_failure) _failure = *failure;
        // Nothing queued after a failed write may reach the device: it could follow the failed
        // write, and the order would be broken.
        dropUnissued();
    }
    _changed.notify_all();
    _ready.notify_all();
}

void AIOWriteQueue::dropUnissued() {
    for (auto it = _queued.begin(); it != _queued.end();) {
        if (it->issued) {
            ++it;
            continue;
        }
        giveBack(it->block, it->blockSize);
        _queuedBytes -= it->blockSize;
        it = _queued.erase(it);
    }
}

std::deque<AIOWriteQueue::Request>::iterator AIOWriteQueue::nextReady() {
    if (_failure) return _queued.end();
    for (auto it = _queued.begin(); it != _queued.end(); ++it) {
        if (it->issued) continue;
        bool blocked = false;
        for (Ticket ticket : it->after) {
            if (isQueued(ticket)) {
                blocked = true;
                break;
            }
        }
        for (auto earlier = _queued.begin(); !blocked && earlier != it; ++earlier) {
            blocked = overlaps(it->offset, it->length, earlier->offset, earlier->length);
        }
        if (!blocked) return it;
    }
    return _queued.end();
}

AIOWriteQueue::Request* AIOWriteQueue::absorbingFence(int handle, uint64_t offset, uint32_t length) {
    if (_fence == 0) return nullptr;
    auto waiting = std::find_if(_queued.begin(), _queued.end(),
                                [this](const Request& request) { return request.ticket == _fence; });
    if (waiting == _queued.end() || waiting->issued || waiting->handle != handle) return nullptr;
    // One range must hold the other, within the block the waiting write already has: a super
    // block commit and a write of its header sector, in either order.
    const uint64_t end = offset + length;
    const uint64_t waitingEnd = waiting->offset + waiting->length;
    const bool inside = offset >= waiting->offset && end <= waitingEnd;
    const bool around = offset <= waiting->offset && end >= waitingEnd && offset == waiting->offset &&
                        length <= waiting->blockSize;
    if (!inside && !around) return nullptr;
    // Nothing queued since may touch those bytes: it would be overtaken.
    for (auto later = std::next(waiting); later != _queued.end(); ++later) {
        if (overlaps(offset, length, later->offset, later->length)) return nullptr;
    }
    return &*waiting;
}

bool AIOWriteQueue::isQueued(Ticket ticket) const {
    return std::any_of(_queued.begin(), _queued.end(),
                       [ticket](const Request& request) { return request.ticket == ticket; });
}

bool AIOWriteQueue::overlapsQueued(uint64_t offset, uint64_t length) const {
    return std::any_of(_queued.begin(), _queued.end(), [&](const Request& request) {
        return overlaps(offset, length, request.offset, request.length);
    });
}

void AIOWriteQueue::raiseFailure() const {
    if (_failure) throw *_failure;
}

uint8_t* AIOWriteQueue::takeBlock(size_t size) {
    const auto spare = _spare.find(size);
    if (spare != _spare.end()) {
        uint8_t* block = spare->second;
        _spare.erase(spare);
        _spareBytes -= size;
        return block;
    }
    void* block = std::aligned_alloc(BlockAlignment, size);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

void AIOWriteQueue::giveBack(uint8_t* block, size_t size) {
    // Kept for the next write of that size, up to what the queue may hold at once.
    if (_spareBytes + size > _limitBytes) {
        std::free(block);
        return;
    }
    _spare.emplace(size, block);
    _spareBytes += size;
}

}  // namespace vorlan

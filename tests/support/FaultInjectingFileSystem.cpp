/*
 * Implements the fault-injecting file system over the POSIX one. Each override takes the mutex to
 * log the call and decide whether to fail it, using the faults and failure settings the test
 * methods store, then releases the mutex before forwarding to the real file system. Reads and
 * writes consult match(), which walks the injected faults in insertion order; open, close,
 * ftruncate and fallocate each have a single setting, all cleared by clearFaults(). The accessors
 * return copies of the logs taken under the mutex, so a test can read them while other threads
 * keep calling.
 */
#include "tests/support/FaultInjectingFileSystem.h"

#include <cerrno>

#include "platform/PosixFileSystem.h"

namespace vorlan::testing {

// Installs itself and keeps the file system it replaced so the destructor can put it back.
FaultInjectingFileSystem::FaultInjectingFileSystem()
    : FileSystemWrapper(PosixFileSystem::instance()),
      _installed(true),
      _previous(IFileSystem::install(this)) {}

FaultInjectingFileSystem::FaultInjectingFileSystem(Private)
    : FileSystemWrapper(PosixFileSystem::instance()), _installed(false), _previous(nullptr) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() {
    if (_installed) IFileSystem::install(_previous);
}

// The first fitting fault in insertion order wins. seen counts every transfer that fits kind and
// offset, including those let through by skip. With skip 2 and count 1, the third matching
// transfer breaks and the fourth passes; count -1 never runs out.
std::optional<Fault> FaultInjectingFileSystem::match(Transfer::Kind kind, uint64_t offset) {
    for (ActiveFault& active : _faults) {
        const Fault& fault = active.fault;
        if (fault.kind != kind || (fault.offset && *fault.offset != offset)) continue;
        if (active.seen++ < fault.skip) continue;
        if (fault.count >= 0 && active.broken >= fault.count) continue;
        ++active.broken;
        return fault;
    }
    return std::nullopt;
}

ssize_t FaultInjectingFileSystem::pread(int handle, void* buffer, size_t length, uint64_t offset) {
    std::optional<Fault> fault;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // The transfer is logged before the fault check, so broken transfers also appear in
        // transfers().
        _transfers.push_back({Transfer::Read, handle, offset, length});
        fault = match(Transfer::Read, offset);
    }
    if (fault) {
        errno = fault->error;
        return -1;
    }
    // Forwarded outside the lock so other threads' calls are not held up while the real read runs.
    return FileSystemWrapper::pread(handle, buffer, length, offset);
}

ssize_t FaultInjectingFileSystem::pwrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    std::optional<Fault> fault;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _transfers.push_back({Transfer::Write, handle, offset, length});
        fault = match(Transfer::Write, offset);
    }
    if (fault) {
        // A short write stores only the first shortLength bytes and returns the real count, or
        // returns 0 without touching the file when shortLength is 0; the fault's error is not
        // used.
        if (fault->shortLength) {
            // Short writes need aligned lengths on an unbuffered handle; the caller sees the count.
            const size_t partial = static_cast<size_t>(*fault->shortLength);
            if (partial == 0) return 0;
            ssize_t written = FileSystemWrapper::pwrite(handle, buffer, partial, offset);
            return written;
        }
        errno = fault->error;
        return -1;
    }
    return FileSystemWrapper::pwrite(handle, buffer, length, offset);
}

int FaultInjectingFileSystem::open(const char* path, int flags, mode_t mode) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        ++_openCount;
        // Fails when the call's flags include every bit of the configured set; failed opens are
        // still counted and logged with handle -1.
        if (_openFailure && (flags & _openFailure->first) == _openFailure->first) {
            _opens.push_back({path, flags, -1});
            errno = _openFailure->second;
            return -1;
        }
    }
    const int handle = FileSystemWrapper::open(path, flags, mode);
    // errno is saved because taking the mutex and logging may change it before the caller reads
    // it.
    const int error = errno;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _opens.push_back({path, flags, handle});
    }
    errno = error;
    return handle;
}

int FaultInjectingFileSystem::close(int handle) {
    std::optional<int> failure;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _closedHandles.push_back(handle);
        // The real close runs even when a failure is configured, so the descriptor is released and
        // only the result is replaced.
        failure = _closeFailure;
    }
    const int result = FileSystemWrapper::close(handle);
    if (failure) {
        errno = *failure;
        return -1;
    }
    return result;
}

int FaultInjectingFileSystem::ftruncate(int handle, uint64_t length) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_truncateFailure) {
            errno = *_truncateFailure;
            return -1;
        }
    }
    return FileSystemWrapper::ftruncate(handle, length);
}

int FaultInjectingFileSystem::fallocate(int handle, int mode, uint64_t offset, uint64_t length) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        ++_fallocateCalls;
        // With end 4096, a call for offset 4000 and length 200 fails because 4200 exceeds 4096,
        // while offset 0 and length 4096 passes. Every call is counted, failed or not.
        if (_fallocateFailure && offset + length > _fallocateEnd) {
            errno = *_fallocateFailure;
            return -1;
        }
    }
    return FileSystemWrapper::fallocate(handle, mode, offset, length);
}

void FaultInjectingFileSystem::failFallocatesBeyond(uint64_t end, int error) {
    std::lock_guard<std::mutex> guard(_mutex);
    _fallocateFailure = error;
    _fallocateEnd = end;
}

int FaultInjectingFileSystem::fallocateCount() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _fallocateCalls;
}

void FaultInjectingFileSystem::inject(const Fault& fault) {
    std::lock_guard<std::mutex> guard(_mutex);
    _faults.push_back({fault});
}

// Removes the transfer faults and the four call failures; the logs and counters stay.
void FaultInjectingFileSystem::clearFaults() {
    std::lock_guard<std::mutex> guard(_mutex);
    _faults.clear();
    _openFailure.reset();
    _closeFailure.reset();
    _truncateFailure.reset();
    _fallocateFailure.reset();
}

void FaultInjectingFileSystem::failOpens(int flags, int error) {
    std::lock_guard<std::mutex> guard(_mutex);
    _openFailure = std::make_pair(flags, error);
}

void FaultInjectingFileSystem::failCloses(int error) {
    std::lock_guard<std::mutex> guard(_mutex);
    _closeFailure = error;
}

void FaultInjectingFileSystem::failTruncates(int error) {
    std::lock_guard<std::mutex> guard(_mutex);
    _truncateFailure = error;
}

std::vector<OpenCall> FaultInjectingFileSystem::opens() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _opens;
}

std::vector<int> FaultInjectingFileSystem::closedHandles() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _closedHandles;
}

std::vector<Transfer> FaultInjectingFileSystem::transfers() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _transfers;
}

std::vector<Transfer> FaultInjectingFileSystem::writes() {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<Transfer> result;
    for (const Transfer& t : _transfers) {
        if (t.kind == Transfer::Write) result.push_back(t);
    }
    return result;
}

void FaultInjectingFileSystem::clearTransfers() {
    std::lock_guard<std::mutex> guard(_mutex);
    _transfers.clear();
}

int FaultInjectingFileSystem::openCount() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _openCount;
}

}  // namespace vorlan::testing

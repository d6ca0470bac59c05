// A file system for tests: forwards to the real one, records every transfer (kind, handle, offset,
// length, in order) and breaks the transfers that a test asks it to break. Installs itself as the
// current file system for its lifetime, unless it is made as a private view for the storages a
// test hands it to.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FileSystemWrapper.h"

namespace vorlan::testing {

struct Transfer {
    enum Kind { Read, Write };
    Kind kind;
    int handle;
    uint64_t offset;
    uint64_t length;

    bool operator==(const Transfer&) const = default;
};

// For readable assertion messages.
inline std::ostream& operator<<(std::ostream& out, const Transfer& transfer) {
    return out << (transfer.kind == Transfer::Read ? "read" : "write") << "(handle " << transfer.handle
               << ", offset " << transfer.offset << ", length " << transfer.length << ")";
}

// Which transfers a fault hits and what it does to them.
struct Fault {
    Transfer::Kind kind = Transfer::Write;
    std::optional<uint64_t> offset;  // only transfers at this offset; any when empty
    int skip = 0;                    // let this many matching transfers through first
    int count = 1;                   // then break this many (-1: every one from then on)
    int error = 5;                   // errno of a failed transfer (EIO)
    // When set, a write stores only this many bytes and reports them instead of failing.
    std::optional<uint64_t> shortLength;
};

// One call of open as the file system saw it: the flags as asked (without O_CLOEXEC, which the
// real file system adds) and the handle or -1 it answered.
struct OpenCall {
    std::string path;
    int flags;
    int handle;
};

class FaultInjectingFileSystem : public FileSystemWrapper {
public:
    struct Private {};

    FaultInjectingFileSystem();
    // Installs nothing: only the storages given this file system see its faults.
    explicit FaultInjectingFileSystem(Private);
    ~FaultInjectingFileSystem() override;

    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override;
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override;
    int open(const char* path, int flags, mode_t mode) override;
    int close(int handle) override;
    int ftruncate(int handle, uint64_t length) override;
    int fallocate(int handle, int mode, uint64_t offset, uint64_t length) override;

    void inject(const Fault& fault);
    void clearFaults();
    // Makes open fail with `error` for every call whose flags contain all of `flags`.
    void failOpens(int flags, int error);
    // Makes every close report `error`. The descriptor is released all the same, as Linux does.
    void failCloses(int error);
    // Makes every ftruncate fail with `error` without changing the file.
    void failTruncates(int error);
    // Makes every fallocate that reaches beyond byte `end` of a file fail with `error`, as a
    // device with room for only that much does.
    void failFallocatesBeyond(uint64_t end, int error);
    int fallocateCount();

    std::vector<OpenCall> opens();
    // Every handle passed to close, in order, including ones that were invalid.
    std::vector<int> closedHandles();

    std::vector<Transfer> transfers();
    std::vector<Transfer> writes();
    void clearTransfers();
    int openCount();

private:
    struct ActiveFault {
        Fault fault;
        int seen = 0;
        int broken = 0;
    };
    // The fault that hits this transfer, if any (counts it).
    std::optional<Fault> match(Transfer::Kind kind, uint64_t offset);

    std::mutex _mutex;
    std::vector<Transfer> _transfers;
    std::vector<ActiveFault> _faults;
    std::optional<std::pair<int, int>> _openFailure;
    std::optional<int> _closeFailure;
    std::optional<int> _truncateFailure;
    std::optional<int> _fallocateFailure;
    uint64_t _fallocateEnd = 0;
    int _fallocateCalls = 0;
    std::vector<OpenCall> _opens;
    std::vector<int> _closedHandles;
    int _openCount = 0;
    bool _installed;
    IFileSystem* _previous;
};

}  // namespace vorlan::testing

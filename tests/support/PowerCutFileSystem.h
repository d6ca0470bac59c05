// A file system that keeps a journal of everything written to one file, so that a test can
// build the file as a power cut or a killed process at any moment would have left it.
//
// Every write and sync to handles opened on the file is forwarded and recorded in order, with
// the bytes written and a mark the test sets (how far its own work had got when the operation was
// issued). image() then replays the journal up to a cut point:
// - a killed process leaves every write issued before the cut (the kernel has them);
// - a power cut leaves the file as it was at the last completed sync, plus any subset of the
//   writes issued after it, the last of those possibly torn at a sector boundary. A write that
//   did not survive does not grow the file either.
// Installs itself as the current file system for its lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystemWrapper.h"

namespace vorlan::testing {

class PowerCutFileSystem : public FileSystemWrapper {
public:
    struct Operation {
        enum Kind { Write, Sync } kind;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
        uint64_t mark = 0;  // the test's mark when the operation was issued
    };

    // Journals the file at `path` from now on; what it holds now is the starting point.
    explicit PowerCutFileSystem(const std::string& path);
    ~PowerCutFileSystem() override;

    int open(const char* path, int flags, mode_t mode) override;
    int close(int handle) override;
    ssize_t pwrite(int handle, const void* buffer, size_t length, uint64_t offset) override;
    int fdatasync(int handle) override;

    // Set by the test's thread; read by whichever thread issues the operation.
    void setMark(uint64_t mark) { _mark.store(mark, std::memory_order_relaxed); }
    std::vector<Operation> operations();

    // The file after a process killed when `cut` operations had been issued.
    std::vector<uint8_t> killedImage(size_t cut);
    // The file after a power cut when `cut` operations had been issued.
    std::vector<uint8_t> powerCutImage(size_t cut, std::mt19937& random, uint32_t sectorSize);
    // Index of the last sync among the first `cut` operations, or -1.
    long lastSyncBefore(size_t cut);

private:
    static void apply(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* bytes, size_t length);

    std::mutex _mutex;
    std::string _path;
    std::vector<uint8_t> _start;
    std::set<int> _handles;
    std::vector<Operation> _operations;
    std::atomic<uint64_t> _mark{0};
    IFileSystem* _previous;
};

}  // namespace vorlan::testing

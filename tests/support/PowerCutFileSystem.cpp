/*
 * Keeps a journal of one file. The constructor snapshots the file's bytes and installs this file
 * system, open and close track which handles name that file, and pwrite and fdatasync append an
 * Operation for those handles after the real call succeeds. killedImage and powerCutImage replay a
 * prefix of the journal onto the snapshot.
 */
#include "tests/support/PowerCutFileSystem.h"

#include <fstream>
#include <iterator>

#include "platform/PosixFileSystem.h"

namespace vorlan::testing {

PowerCutFileSystem::PowerCutFileSystem(const std::string& path)
    : FileSystemWrapper(PosixFileSystem::instance()), _path(path), _previous(IFileSystem::install(this)) {
    // A missing file leaves the snapshot empty, so replay starts from an empty image.
    std::ifstream in(path, std::ios::binary);
    _start.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PowerCutFileSystem::~PowerCutFileSystem() {
    IFileSystem::install(_previous);
}

int PowerCutFileSystem::open(const char* path, int flags, mode_t mode) {
    const int handle = FileSystemWrapper::open(path, flags, mode);
    std::lock_guard<std::mutex> guard(_mutex);
    // Matched by exact path string, so the same file opened under another spelling is not
    // journaled.
    if (handle >= 0 && _path == path) _handles.insert(handle);
    return handle;
}

int PowerCutFileSystem::close(int handle) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _handles.erase(handle);
    }
    return FileSystemWrapper::close(handle);
}

ssize_t PowerCutFileSystem::pwrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    const ssize_t written = FileSystemWrapper::pwrite(handle, buffer, length, offset);
    std::lock_guard<std::mutex> guard(_mutex);
    // Only the bytes actually written are journaled, so a short write records its prefix, and
    // failed or zero-byte writes add nothing.
    if (written > 0 && _handles.contains(handle)) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        _operations.push_back(Operation{Operation::Write, offset,
                                        std::vector<uint8_t>(bytes, bytes + written),
                                        _mark.load(std::memory_order_relaxed)});
    }
    return written;
}

int PowerCutFileSystem::fdatasync(int handle) {
    const int result = FileSystemWrapper::fdatasync(handle);
    std::lock_guard<std::mutex> guard(_mutex);
    if (result == 0 && _handles.contains(handle))
        _operations.push_back(Operation{Operation::Sync, 0, {}, _mark.load(std::memory_order_relaxed)});
    return result;
}

std::vector<PowerCutFileSystem::Operation> PowerCutFileSystem::operations() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _operations;
}

void PowerCutFileSystem::apply(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* bytes,
                               size_t length) {
    // A write reaching past the image's end grows it with zero bytes first.
    if (image.size() < offset + length) image.resize(offset + length, 0);
    std::copy(bytes, bytes + length, image.begin() + static_cast<std::ptrdiff_t>(offset));
}

long PowerCutFileSystem::lastSyncBefore(size_t cut) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Counts down from the cut; for a cut of 0 the body never runs and -1 is returned.
    for (size_t i = std::min(cut, _operations.size()); i-- > 0;) {
        if (_operations[i].kind == Operation::Sync) return static_cast<long>(i);
    }
    return -1;
}

std::vector<uint8_t> PowerCutFileSystem::killedImage(size_t cut) {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<uint8_t> image = _start;
    for (size_t i = 0; i < cut && i < _operations.size(); ++i) {
        const Operation& op = _operations[i];
        if (op.kind == Operation::Write) apply(image, op.offset, op.bytes.data(), op.bytes.size());
    }
    return image;
}

std::vector<uint8_t> PowerCutFileSystem::powerCutImage(size_t cut, std::mt19937& random,
                                                       uint32_t sectorSize) {
    // Called before taking the mutex, since lastSyncBefore takes it itself and std::mutex is not
    // recursive.
    const long synced = lastSyncBefore(cut);
    std::lock_guard<std::mutex> guard(_mutex);
    cut = std::min(cut, _operations.size());
    std::vector<uint8_t> image = _start;
    std::bernoulli_distribution survives(0.5);
    size_t lastWrite = cut;
    for (size_t i = cut; i-- > 0;) {
        if (_operations[i].kind == Operation::Write) {
            lastWrite = i;
            break;
        }
    }
    for (size_t i = 0; i < cut; ++i) {
        const Operation& op = _operations[i];
        if (op.kind != Operation::Write) continue;
        // Writes before the last sync are durable; each later one survives with even chance, so
        // when synced is -1 every write is a coin toss.
        const bool durable = static_cast<long>(i) < synced;
        if (!durable && !survives(random)) continue;
        size_t length = op.bytes.size();
        // Only the last write before the cut can tear, and only if it survived the toss. With
        // 4096-byte sectors a 10000-byte write keeps 0, 4096 or 8192 bytes, since the partial tail
        // sector is never kept.
        if (!durable && i == lastWrite && sectorSize != 0) {
            // Torn: the device took its first sectors only.
            const size_t sectors = length / sectorSize;
            length = std::uniform_int_distribution<size_t>(0, sectors)(random) * sectorSize;
        }
        if (length != 0) apply(image, op.offset, op.bytes.data(), length);
    }
    return image;
}

}  // namespace vorlan::testing

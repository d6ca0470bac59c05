// A small storage recorded through the engine, for tests that read, damage and inspect storages:
// video frames of varying sizes (so that payloads spill into the next page) go through a
// Recorder into a fresh file storage of small pages, which is closed with flushing; then the
// converter's closing "h264" is appended. The fixture also finds pages and patches bytes
// behind the engine's back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "vorlan/pager/PageType.h"

namespace vorlan::testing {

class RecordedStorage {
public:
    static constexpr uint32_t PageSize = 8192;
    static constexpr uint32_t Pages = 128;
    static constexpr uint64_t DeviceSize = 8192 + uint64_t{Pages} * PageSize;

    // Records `frames` frames into a fresh storage at `path`. Fails the running test when the
    // storage does not take every frame.
    RecordedStorage(const std::string& path, uint32_t frames);

    const std::string& path() const { return _path; }
    uint32_t frames() const { return _frames; }
    uint64_t firstItemID() const { return _firstItemID; }
    uint64_t lastItemID() const { return _lastItemID; }
    const DateTime& firstDateTime() const { return _firstDateTime; }
    const DateTime& lastDateTime() const { return _lastDateTime; }

    // The pages of the chain of `type` in link order, read from the file at `path`.
    static std::vector<uint32_t> chain(const std::string& path, const PageType& type);
    static uint64_t pageOffset(uint32_t pageNumber) { return 4096 + uint64_t{pageNumber - 1} * PageSize; }

    static std::vector<uint8_t> contents(const std::string& path);
    static void patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
    // A page header or record field, in the byte order this system writes pages in.
    static void patchUInt32(const std::string& path, uint64_t offset, uint32_t value);
    static uint32_t readUInt32(const std::string& path, uint64_t offset);
    static void truncate(const std::string& path, uint64_t size);

private:
    std::string _path;
    uint32_t _frames = 0;
    uint64_t _firstItemID = 0;
    uint64_t _lastItemID = 0;
    DateTime _firstDateTime;
    DateTime _lastDateTime;
};

}  // namespace vorlan::testing

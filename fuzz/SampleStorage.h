// Storages written through the engine for the fuzz targets: the seeds they start from and the
// device some targets decode against. Pages are small (4096 bytes) so that a whole storage stays a
// short fuzz input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlan::fuzzing {

class SampleStorage {
public:
    static constexpr uint32_t PageSize = 4096;
    static constexpr uint32_t Pages = 40;
    static constexpr uint64_t DeviceSize = 4096 + uint64_t{Pages} * PageSize;

    // A fresh storage at `path` with no track.
    static void formatEmpty(const std::string& path);
    // A fresh storage at `path` holding `frames` video frames (sizes that make payloads spill into
    // the next page now and then), `events` events and one info entry, closed with flushing. False
    // when the engine refused something on the way.
    static bool record(const std::string& path, uint32_t frames, uint32_t events);

    static std::vector<uint8_t> contents(const std::string& path);
    static void store(const std::string& path, const uint8_t* data, size_t size);
    static uint64_t pageOffset(uint32_t pageNumber) { return 4096 + uint64_t{pageNumber - 1} * PageSize; }
};

}  // namespace vorlan::fuzzing

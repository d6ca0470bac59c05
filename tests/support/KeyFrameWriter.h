// Records video key frames straight through the storage's media write and timeline index, as the
// recorder would, for tests of what the timeline feeds: the recording table, the event track.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/DateTime.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {
class Storage;
}

namespace vorlan::testing {

class KeyFrameWriter {
public:
    explicit KeyFrameWriter(Storage& storage, uint32_t payloadBytes = 100)
        : _storage(storage), _payload(payloadBytes, 0x5a) {}

    // One key frame of channel mask `mask` at `when`, in a group of its own; returns its media
    // ID. `indexed` receives its timeline position ((0, 0) when the timeline left it out).
    uint64_t write(const DateTime& when, uint32_t mask, PagePosition& indexed);
    void setPayloadBytes(uint32_t bytes) { _payload.assign(bytes, 0x5a); }

private:
    Storage& _storage;
    std::vector<uint8_t> _payload;
    uint32_t _keyGroup = 0;
};

}  // namespace vorlan::testing

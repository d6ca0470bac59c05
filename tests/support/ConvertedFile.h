// What a conversion left in its output file, read back through the storage engine: every media
// record with its payload, the timeline's records, and the closing bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan::testing {

class ConvertedFile {
public:
    struct Frame {
        MediaElement header;
        std::vector<uint8_t> payload;  // encoded frame, then trailer
    };

    // Opens the storage at `path` without changing it, verifies it and reads it. `opened` tells
    // whether the open worked.
    explicit ConvertedFile(const std::string& path);

    bool opened = false;
    uint32_t pageCount = 0;  // of the storage, as formatted
    std::string fault;       // what the storage verifier found wrong; empty when nothing
    std::vector<Frame> frames;
    std::vector<TimelineElement> timeline;
    std::string ending;  // the file's last four bytes

    // The encoded frames laid end to end, without their trailers: an H.264 stream.
    std::vector<uint8_t> stream(size_t trailerSize) const;
};

}  // namespace vorlan::testing

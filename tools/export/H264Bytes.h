// What an exporter needs to know from the bytes of an Annex B H.264 frame: whether it is a key
// frame (an IDR picture), and the parameter sets that a container takes as its codec setup.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlan::tools {

class H264Bytes {
public:
    static bool isKeyFrame(const std::vector<uint8_t>& frame);
    // The sequence and picture parameter sets in the frame, each with its start code.
    static std::vector<uint8_t> parameterSets(const std::vector<uint8_t>& frame);
};

}  // namespace vorlan::tools

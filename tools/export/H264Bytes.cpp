/*
 * Scans an Annex B byte stream for NAL units and reads each unit's type from the low five bits of
 * its header byte. Units are split at 3-byte start codes, and a zero byte just before a start code
 * is taken in as a 4-byte code. Key-frame detection and parameter-set extraction both run on that
 * one scan.
 */
#include "tools/export/H264Bytes.h"

#include <cstddef>

namespace vorlan::tools {
namespace {

constexpr int IdrSlice = 5;
constexpr int SequenceParameterSet = 7;
constexpr int PictureParameterSet = 8;

// Calls `visit(type, begin, end)` for every NAL unit, `begin` at its start code.
template <typename Visit>
void forEachNal(const std::vector<uint8_t>& data, Visit visit) {
    const size_t size = data.size();
    auto startCode = [&](size_t at) {
        return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    size_t at = 0;
    while (at < size && !startCode(at)) ++at;
    while (at < size) {
        // A zero byte just before the 3-byte code is counted as part of a 4-byte start code, so a
        // copied unit keeps its whole start code.
        const size_t begin = at > 0 && data[at - 1] == 0 ? at - 1 : at;
        const size_t header = at + 3;
        size_t next = header;
        while (next < size && !startCode(next)) ++next;
        size_t end = next;
        // Example: the bytes 00 00 00 01 come before the next unit; the scan stops at the second
        // zero, and end backs off one byte so that the first zero goes to the next unit's begin.
        if (next < size && end > header && data[end - 1] == 0) --end;  // a 4-byte start code follows
        // A start code at the very end of the data has no header byte, so it is not reported.
        if (header < size) visit(data[header] & 0x1F, begin, end);
        at = next;
    }
}

}  // namespace

bool H264Bytes::isKeyFrame(const std::vector<uint8_t>& frame) {
    bool key = false;
    forEachNal(frame, [&](int type, size_t, size_t) { key = key || type == IdrSlice; });
    return key;
}

std::vector<uint8_t> H264Bytes::parameterSets(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> sets;
    forEachNal(frame, [&](int type, size_t begin, size_t end) {
        if (type == SequenceParameterSet || type == PictureParameterSet) {
            sets.insert(sets.end(), frame.begin() + static_cast<std::ptrdiff_t>(begin),
                        frame.begin() + static_cast<std::ptrdiff_t>(end));
        }
    });
    return sets;
}

}  // namespace vorlan::tools

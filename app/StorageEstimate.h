// How many bytes a conversion needs, known before anything is encoded: the encoder's nominal rate
// over the input's duration, every frame's records, the pages they fill and the storage's own
// pages. It is an estimate: an easy picture takes less than the rate, a hard one a little more.
#pragma once

#include <cstdint>

namespace vorlan {

class StorageEstimate {
public:
    // `seconds` of video in `frames` pictures at `bitsPerSecond`, recorded in pages of `pageSize`.
    static uint64_t bytesNeeded(double seconds, int64_t frames, int64_t bitsPerSecond, uint32_t pageSize);
    // The frames a storage of `bytes` holds at the same rate: the estimate turned round.
    static int64_t framesFitting(uint64_t bytes, double seconds, int64_t frames, int64_t bitsPerSecond,
                                 uint32_t pageSize);
};

}  // namespace vorlan

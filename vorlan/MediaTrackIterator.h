// Reads the media track forward: records there have different sizes, so the step to the next
// record is the size of the record at the position (read first when not known yet). Stepping
// backward inside a media page is not meaningful.
#pragma once

#include <cstdint>

#include "vorlan/TrackIterator.h"

namespace vorlan {

class MediaTrackIterator : public TrackIterator {
public:
    explicit MediaTrackIterator(Storage& storage);

    uint32_t forwardStepSize() override;
    bool first() override;
    bool last() override;
    bool seek(const PagePosition& at) override;
    bool next() override;
    bool read(IRecordable& into) override;

private:
    uint32_t _cachedSize = 0;  // 0: not read yet
};

}  // namespace vorlan

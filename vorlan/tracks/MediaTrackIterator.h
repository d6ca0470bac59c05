// Reads the media track forward: records there have different sizes, so the step to the next
// record is the size of the record at the position (read first when not known yet). Stepping
// backward inside a media page is not meaningful.
#pragma once

#include <cstdint>
#include <vector>

#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {

class MediaElement;

class MediaTrackIterator : public TrackIterator {
public:
    // The pre-event track holds records of the same layout.
    explicit MediaTrackIterator(Storage& storage, const PageType& type = PageType::Media);

    uint32_t forwardStepSize() override;
    bool first() override;
    bool last() override;
    bool seek(const PagePosition& at) override;
    bool next() override;
    bool read(IRecordable& into) override;
    // The payload (data, then extra bytes) of the record at the position, whose header `header`
    // was read there, following it into the next page when it spilled. False, with `out`
    // emptied, when the bytes are not there: a damaged size, or a next page that is not the
    // spill's.
    bool readPayload(const MediaElement& header, std::vector<uint8_t>& out);

private:
    uint32_t _cachedSize = 0;  // 0: not read yet
};

}  // namespace vorlan

// The time index: one 64-byte record per indexed media, text-in or data record, in recording
// order, pointing at the indexed record. A non-key video or audio frame is indexed only when the
// frame before it in its key group was; the others stay in their track unindexed.
//
// In memory the timeline keeps, per channel, the last video frame indexed (key group, sequence)
// and, per media type and channel, the position of the last timeline record, which links each
// new record to its predecessor. Both tables are rebuilt from the last page at init and after a
// cut, and are lost at close.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class TimelineLinkedElement;

class Timeline : public Track {
public:
    static constexpr uint32_t MediaTypeCount = 5;  // 0 video, 1 audio, 3 text-in, 4 data

    PageType type() const override { return PageType::Timeline; }
    uint32_t itemSize() const override { return TimelineElement::Size; }

    void overwrite(uint64_t before) override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    void truncateAfter(uint64_t after, IRecordable& scratch) override;
    using Track::write;

    // Indexes `indexed`, found at `indexedAt` in its track; `out` is (0, 0) when the record was
    // left out (a frame whose key frame was not indexed).
    void write(PagePosition& out, const TimelineLinkedElement& indexed, const PagePosition& indexedAt,
               TimelineElement& scratch);
    // Drops the first page: the next page becomes the first, or the whole timeline goes when it
    // has one page.
    void removeFirstPage();
    // The ID of the first video or audio record the first page indexes, else that page's first
    // item ID; 0 for an empty timeline.
    uint64_t firstMediaID();

    // The last timeline position of (media type, channel); (0, 0) when none.
    PagePosition lastPosition(uint16_t mediaType, uint32_t channel) const;

private:
    void clearTables();
    void rebuildTables();

    // channel -> (key group, sequence) of the last indexed video frame
    std::map<uint32_t, std::pair<uint32_t, uint16_t>> _lastVideo;
    // per media type: channel -> position of the last timeline record
    std::array<std::map<uint32_t, PagePosition>, MediaTypeCount> _lastPositions;
};

}  // namespace vorlan

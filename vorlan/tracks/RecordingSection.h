// One recording section in memory: a continuous run of recording with its own ID, built from the
// recording-table records that carry that ID. It keeps one span per recording-table page holding
// its records, the days it was recorded on (with the first and last item ID of each) and its
// recording intervals, which a stop entry closes and the next entry reopens.
//
// A plain value: the recording table owns its sections and guards them with its mutex; readers
// get copies.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Interval.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/tracks/RecordingDataSection.h"

namespace vorlan {

class RecordingSection {
public:
    static constexpr uint32_t AnySection = 0xFFFFFFFF;

    // A section whose first record is `first`, written at `at`. `number` is kept as given.
    RecordingSection(const RecordingTableElement& first, const PagePosition& at, uint32_t number);

    // Takes in a further record of the section, written at `at`.
    void update(const RecordingTableElement& element, const PagePosition& at);
    // Cuts the days (intervals) before the oldest item (time) that survives an overwrite. Raises
    // VorlanException "Page overwritten" when nothing of the section is left.
    void truncateRecordingDatesBefore(uint64_t before);
    void truncateRecordingIntervalsBefore(const DateTime& before);
    // Drops the spans whose last record lies below `before`: their pages are gone.
    void truncateSpansBefore(uint64_t before);

    uint32_t sectionID() const { return _sectionID; }
    uint32_t number() const { return _number; }
    bool isStopped() const { return _stopped; }
    const PagePosition& firstPosition() const { return _firstPosition; }
    // The section's last record in the recording table.
    PagePosition lastPosition() const;
    const PagePosition& firstTimelinePosition() const { return _firstTimelinePosition; }
    uint64_t firstMediaID() const;
    uint64_t lastMediaID() const;
    const std::vector<RecordingSpan>& spans() const { return _spans; }
    const std::vector<RecordingDate>& recordingDates() const { return _recordingDates; }
    const std::vector<Interval>& recordingIntervals() const { return _recordingIntervals; }

    // The OR of the channel masks of its entries.
    uint32_t channelMask() const { return _channelMask; }
    // The section-level test of the playback lookups: the section is `sectionID` (any section
    // for AnySection), was recorded on one of `channels` and has a recording interval that
    // overlaps [query.from, query.to).
    bool matches(uint32_t sectionID, uint32_t channels, const Interval& query) const;

    RecordingDataSection summary() const;
    // The section's lines of the section dump.
    void dump() const;

private:
    void updateSpans(const RecordingTableElement& element, const PagePosition& at);
    void updateRecordingDates(const RecordingTableElement& element);
    void updateLastRecordingInterval(const RecordingTableElement& element);

    uint32_t _sectionID;
    uint32_t _number;
    PagePosition _firstPosition;
    PagePosition _firstTimelinePosition;
    std::vector<RecordingSpan> _spans;
    std::vector<RecordingDate> _recordingDates;
    std::vector<Interval> _recordingIntervals;
    bool _stopped = false;
    uint32_t _channelMask = 0;
};

}  // namespace vorlan

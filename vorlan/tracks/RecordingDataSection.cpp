/*
 * Gives the section summary an out-of-line virtual destructor and an equality that compares every
 * field, including the span, date and interval vectors element by element.
 */
#include "vorlan/tracks/RecordingDataSection.h"

namespace vorlan {

RecordingDataSection::~RecordingDataSection() = default;

bool RecordingDataSection::operator==(const RecordingDataSection& other) const {
    return sectionID == other.sectionID && firstPosition == other.firstPosition &&
           lastPosition == other.lastPosition && firstTimelinePosition == other.firstTimelinePosition &&
           firstMediaID == other.firstMediaID && lastMediaID == other.lastMediaID &&
           stopped == other.stopped && channelMask == other.channelMask && spans == other.spans &&
           dates == other.dates && intervals == other.intervals;
}

}  // namespace vorlan

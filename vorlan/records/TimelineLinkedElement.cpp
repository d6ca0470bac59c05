/*
 * Holds the base destructor and the copy of the shared timeline-linked fields between kinds.
 */
#include "vorlan/records/TimelineLinkedElement.h"

namespace vorlan {

TimelineLinkedElement::~TimelineLinkedElement() = default;

// Copies the seven shared fields. This includes media type, so a text-in target takes the source's
// type code.
void TimelineLinkedElement::copyCommonFields(const TimelineLinkedElement& from) {
    _mediaType = from._mediaType;
    _sequence = from._sequence;
    _keyGroup = from._keyGroup;
    _mask = from._mask;
    _mediaID = from._mediaID;
    _dateTime = from._dateTime;
    _secondMask = from._secondMask;
}

}  // namespace vorlan

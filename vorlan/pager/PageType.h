// The type of a page: the four-character code of the chain it belongs to, stored as its four
// bytes in every byte order.
#pragma once

#include "foundation/FourCharacterCode.h"

namespace vorlan {

class PageType : public FourCharacterCode<PageType> {
public:
    using FourCharacterCode<PageType>::FourCharacterCode;

    static const PageType Null;          // "NULL": a cleared page
    static const PageType FreePageList;  // "FREE"
    static const PageType Timeline;      // "TIML"
    static const PageType RecordingTable;  // "RTBL"
    static const PageType Media;         // "MDEA"
    static const PageType Event;         // "EVNT"
    static const PageType PreEvent;      // "PEVT"
    static const PageType Video;         // "VIDE": defined, no chain uses it
    static const PageType Audio;         // "AUDI": defined, no chain uses it
    static const PageType TextIn;        // "TEXT"
    static const PageType Log;           // "LOG "
    static const PageType Journal;       // "JNAL"
    static const PageType Info;          // "INFO"
    static const PageType Bad;           // "BAD\0"
    static const PageType Data;          // "DATA"
    static const PageType DataIndex;     // "DIDX"

    // Tracks whose records all have one size and never span pages.
    bool isFixedSizeTrack() const;
    // The storage's own chains, never cut from the front by overwriting.
    bool isHousekeeping() const;
};

}  // namespace vorlan

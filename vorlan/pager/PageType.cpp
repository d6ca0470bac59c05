/*
 * Defines the page type constants as four-character codes, and sorts types into fixed-size tracks
 * and housekeeping chains by comparing them against those constants.
 */
#include "vorlan/pager/PageType.h"

namespace vorlan {

constinit const PageType PageType::Null{"NULL"};
constinit const PageType PageType::FreePageList{"FREE"};
constinit const PageType PageType::Timeline{"TIML"};
constinit const PageType PageType::RecordingTable{"RTBL"};
constinit const PageType PageType::Media{"MDEA"};
constinit const PageType PageType::Event{"EVNT"};
constinit const PageType PageType::PreEvent{"PEVT"};
constinit const PageType PageType::Video{"VIDE"};
constinit const PageType PageType::Audio{"AUDI"};
constinit const PageType PageType::TextIn{"TEXT"};
constinit const PageType PageType::Log{"LOG "};
constinit const PageType PageType::Journal{"JNAL"};
constinit const PageType PageType::Info{"INFO"};
// Bad is given as four separate bytes with a zero fourth byte, where every other type comes from a
// four-letter string.
constinit const PageType PageType::Bad{'B', 'A', 'D', '\0'};
constinit const PageType PageType::Data{"DATA"};
constinit const PageType PageType::DataIndex{"DIDX"};

bool PageType::isFixedSizeTrack() const {
    return *this == Timeline || *this == RecordingTable || *this == Event || *this == TextIn;
}

// Only these five types count; any other type, Null included, yields false.
bool PageType::isHousekeeping() const {
    return *this == FreePageList || *this == Journal || *this == Info || *this == Log || *this == Bad;
}

}  // namespace vorlan

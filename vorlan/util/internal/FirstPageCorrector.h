// Repairs the front of a chain. A listed first page that still links back (the cut of the front
// reached the track list but not the page's own header) is unlinked. For a first page that was
// given back and taken again before the track list said so, the real first page is the successor
// the old first page linked to, provided that page belongs to the chain's type and this format,
// carries the stamp of the link, holds later items and already links back to nothing (the cut of
// the front reached it).
//
// Used by StorageCorrector before the tracks are initialised.
#pragma once

#include <functional>

#include "vorlan/pager/TrackListItem.h"

namespace vorlan {

class Storage;

class FirstPageCorrector {
public:
    using Reporter = std::function<void(const char*)>;

    FirstPageCorrector(Storage& storage, Reporter report);

    // Whether the listed first page is a sound start of its chain.
    bool checkFirstPage(const TrackListItem& item);
    // Moves the entry's first page to its successor; false when the successor does not qualify.
    bool updateTrackFirst(const TrackListItem& item);

private:
    // Makes the listed first page, which still links back to a page cut off, link back to nothing.
    void unlinkFront(const TrackListItem& item);

    Storage& _storage;
    Reporter _report;
};

}  // namespace vorlan

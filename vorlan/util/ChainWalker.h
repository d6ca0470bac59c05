// Walks the pages of one chain, from the first page the track list names to the last, and
// checks every step as a reader would have to trust it: each page lies inside the storage and
// the file, has the chain's type and this format's super block stamp, links back to the page
// that links to it with that page's stamp, and carries the stamp the link promises; the first
// and last pages carry the stamps the track list keeps, the first links back to nothing and
// only the last links on to nothing (the pre-event chain's listed last page may link on to pages
// written since the last commit: the walk ends there).
//
// The steps are the ChainCursor's (which also wants the item IDs to go on from page to page); the
// walker adds what only the track list can say, and names each fault in words. The walk is
// bounded whatever the bytes say: it follows no link outside the storage, none into a page it
// passed already, so it loads at most as many pages as the storage has. A page that cannot be
// read ends the walk as a fault instead of an exception.
//
// Bound to one open storage, which must outlive the walker. Loads pages read-only, through the
// page cache (whole pages) or one sector each (headers only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/TrackListItem.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {

class Storage;

class ChainWalker {
public:
    enum class Load { Header, Whole };

    ChainWalker(Storage& storage, const TrackListItem& item, Load load);
    ChainWalker(const ChainWalker&) = delete;
    ChainWalker& operator=(const ChainWalker&) = delete;

    // Loads the chain's first page on the first call and its next page on every later one.
    // False at the end of the chain or at a fault; fault() tells the two apart.
    bool next();

    // The page the last successful next() loaded.
    Page& page() { return _page; }
    // Pages loaded and found in order so far.
    uint32_t pagesWalked() const { return _pagesWalked; }
    // Whether the page the last next() loaded is the chain's first.
    bool isFirstPage() const { return _pagesWalked == 1; }
    const std::optional<StorageFault>& fault() const { return _fault; }
    // The walk ended at the listed last page of a pre-event chain, which links on.
    bool endedBeforeUnlistedPages() const { return _endsAtListedLast; }

private:
    bool fail(uint32_t page, std::string what);
    // Says, in the verifier's words, why the cursor refused the page the walk came to.
    bool failStep(ChainCursor::Outcome outcome);
    bool checkTrackListEnds();

    Storage& _storage;
    TrackListItem _item;
    Load _load;
    Page _page;
    uint32_t _pagesWalked = 0;
    bool _finished = false;
    bool _endsAtListedLast = false;  // a pre-event chain whose listed last page links on
    ChainCursor _cursor;
    std::optional<StorageFault> _fault;
};

}  // namespace vorlan

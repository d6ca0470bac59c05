// Finds where a chain really ends after an interrupted write and makes the pages and the track
// list say so.
//
// The chain is walked from its first page. A page belongs to it while it lies in the file,
// loads, has the chain's type and this format's super block stamp, links back to the page
// before with that page's stamp and carries the stamp that page's link promises. For the kinds
// whose records it knows, a page must also hold readable records whose item IDs go on from the
// page before, and (frames) begin where the payload of the page before ended. The walk stops at
// the page the track list names as the last, or at the first page that fails; the last page
// that passed is the real last page. A record in it that cannot be read, or does not go on from
// the one before, is cut with everything after it; so is a last frame whose payload ran on into
// a page that is no longer part of the chain. The real last page then links on to nothing.
//
// Why the walk and the record checks: pages, their headers and the super block are written in
// an order that a process kill respects but a power cut need not. After a power cut a header
// may name records whose sectors never reached the disk, and the super block may name a page
// that was never written; neither may be handed to a reader.
//
// Used by StorageCorrector before the tracks are initialised; writes through the storage's page
// cache and commits the super block once per corrected entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vorlan/pager/TrackListItem.h"

namespace vorlan {

class IRecordable;
class Page;
class Storage;

class LastPageCorrector {
public:
    using Reporter = std::function<void(const char*)>;

    LastPageCorrector(Storage& storage, Reporter report);

    // Ends the entry's chain where it really ends. False when not even the first page holds:
    // the track must go.
    bool correct(const TrackListItem& item);

    // A record of the kind that pages of `type` hold, or null for kinds whose records are not
    // checked one by one (their headers still are).
    static std::unique_ptr<IRecordable> recordOf(const PageType& type);

private:
    struct GoodRecord {
        uint32_t offset;
        uint64_t id;
        uint32_t mask;
    };
    struct PageCheck {
        bool passes = false;           // the page may be part of the chain at all
        bool allGood = false;          // every record the header announces is good
        std::vector<GoodRecord> good;  // the leading records that read and go on in order
        uint64_t spill = 0;            // payload of the last good record beyond the page
    };

    // One walk along a chain, as far as its pages hold.
    struct Walk {
        std::vector<uint32_t> chain;   // the pages from the chain's first page on
        std::vector<uint32_t> before;  // pages walked before a later page turned out to be first
        std::unordered_set<uint32_t> visited;
        uint32_t newFirst = 0;  // a first page other than where the walk began; 0: none
        uint32_t newFirstChecksum = 0;
        uint32_t lastPage = 0;  // the last page that held; 0: not even the first
        PageCheck lastCheck;
        PageCheck previousCheck;  // of the page before the last
        std::string stop;         // why the walk ended before the listed last page
        // Where the links go on after a page whose records did not hold (`failed`, outside the
        // chain, or the chain's last page when its records held only in part); 0: nowhere.
        uint32_t failed = 0;
        uint32_t resume = 0;
        uint32_t resumeChecksum = 0;
    };

    // Walks from `start` (carrying `startChecksum`) towards `listedLast`. With `acceptLinkBack`
    // the start page may still link back: it is where a damaged front was cut off.
    Walk walkFrom(uint32_t start, uint32_t startChecksum, uint32_t listedLast, bool acceptLinkBack);
    // Goes on from a walk found from the tail that ended on records that did not hold, past each
    // such page, and returns the stretch that reaches `listedLast` when it is longer than every
    // stretch before it; otherwise `walk` as it was.
    Walk pastStalePages(Walk walk, uint32_t listedLast);
    // Follows the links back from the listed last page while they hold, and returns the page
    // they lead to (its stamp in `checksum`), or 0 when the last page does not hold or the links
    // lead into pages the walk from the front passed already.
    uint32_t tailStart(const TrackListItem& item, const std::unordered_set<uint32_t>& walked,
                       uint32_t& checksum);
    // Checks the records of `page`, the page after one whose records ended with `previousID`
    // (`anyBefore` false: none) and spilled `previousSpill` bytes into it.
    PageCheck checkRecords(Page& page, bool first, bool anyBefore, uint64_t previousID,
                           uint64_t previousSpill);
    // Cuts `page` (loaded for writing) after its good records and ends the chain there. Returns
    // how many records went.
    uint32_t endChainAt(Page& page, const PageCheck& check);
    bool inFile(uint32_t pageNumber) const;

    Storage& _storage;
    Reporter _report;
    PageType _type;
    std::unique_ptr<IRecordable> _scratch;
};

}  // namespace vorlan

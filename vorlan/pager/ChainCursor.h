// Follows the links of one chain, one page at a time, and accepts a neighbour only when the chain
// itself vouches for it. Every walk that reads a chain goes through here (the track's own steps,
// the iterators, the storage utility, the verifier's walker, the page index, the storage-full
// cycle's look at the media chain, the check's and the recovery's walks back from the last page,
// the correction's look at a first page's successor and its deletion of a track), so all of them
// agree on what a broken or reused page is. Only the search for where a damaged chain really ends
// (LastPageCorrector), which must look beyond a broken step, keeps rules of its own.
//
// A step from page A to its neighbour B (forward through `next`, backward through `previous`)
// holds when:
// - B lies inside the storage (1..pageCount) and, when a device end is set, inside the file;
// - B has the chain's type and this format's super block stamp;
// - B links back to A with A's stamp. A page that was freed and taken again, by another chain or
//   later in the same one, keeps its type but not its back link: this is how a reused page is
//   recognised, however plausible the rest of its header looks;
// - B carries the stamp A's link promises;
// - B's item IDs go on from A's: B's first ID above A's last going forward (B's last below A's
//   first going backward), or equal to it in chains whose records may repeat an ID. Pages that
//   hold no record of their own (only the tail of a frame spilled from the page before, or
//   nothing yet) are compared with the last page of the walk that held records. IDs of 0 mean the
//   chain's records carry none (info, log), and then there is no order to check.
// - the walk has not taken more steps without progress than the storage has pages, so a damaged
//   chain that loops ends. A step that lands on strictly later IDs proves progress: a reader
//   following a writer through the storage-full cycle may take any number of those.
//
// A link that is not set yet ends the chain; it is no fault. The writer creates a new page with
// its back link and stamps already in place before it sets the link to it in the page before, so
// a reader (its copy of the writer's page taken under the page's mutex) sees either no link, the
// end for now, or a link that holds both ways.
//
// On a fault found after the load, `into` keeps the rejected page, so that the caller can say what
// it found; it is not a page of the chain and must be released or reloaded before use. The end
// of the chain leaves `into` as it was; other faults found before the load leave it empty.
//
// Bound to a super block that must outlive it. One cursor serves one walk on one thread; it never
// allocates unless asked to remember every page it passed.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "foundation/FormatableBuffer.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class Page;
class SuperBlock;

class ChainCursor {
public:
    enum class Direction { Forward, Backward };
    enum class Load { Whole, Header };
    // How the item IDs of consecutive pages relate in a chain of a type.
    enum class ItemOrder { Ascending, NonDescending };

    enum class Outcome {
        Moved,            // `into` holds the neighbour
        End,              // no link that way: the chain ends (for now)
        OutsideStorage,   // the link names no page of the storage
        OutsideFile,      // the page lies past the end of the file
        Unreadable,       // the page could not be read
        WrongType,        // the page belongs to another kind of chain
        ForeignFormat,    // the page carries another format's super block stamp
        NotLinkedBack,    // the page links back to another page: freed and reused
        WrongBackStamp,   // it links back to the page, but not with that page's stamp
        WrongStamp,       // the page does not carry the stamp the link promises
        ItemsOutOfOrder,  // its item IDs do not go on from the page before
        Loop,             // more steps than the storage has pages, or back into a page passed
    };

    // What a page says about its neighbour, taken before the buffer that holds it is reused.
    struct Link {
        Direction direction = Direction::Forward;
        uint32_t from = 0;
        uint32_t fromChecksum = 0;
        uint32_t to = 0;
        uint32_t toChecksum = 0;  // the stamp the link promises
        uint64_t boundaryID = 0;  // 0: nothing to compare the neighbour's IDs with
    };

    ChainCursor(SuperBlock& superBlock, const PageType& type);
    ~ChainCursor();
    ChainCursor(const ChainCursor&) = delete;
    ChainCursor& operator=(const ChainCursor&) = delete;

    static ItemOrder itemOrderOf(const PageType& type);
    static const char* describe(Outcome outcome);

    // Pages that start at or past `bytes` from the device's start are missing (a file cut short).
    // 0, the default, checks nothing: a file that a writer is growing has no fixed end.
    void setDeviceEnd(uint64_t bytes) { _deviceEnd = bytes; }
    // Also refuses a step into any page the walk entered before (`enter` and every step), at the
    // price of remembering them: for walks that must name the loop rather than just end.
    void rememberPages();
    // Starts a new walk: forgets the pages passed, the step budget and the IDs seen.
    void restart();

    // Loads page `number`, which the caller was promised carries `checksum`, into `into` as the
    // start of a walk: the page checks of a step, without a page before it.
    Outcome enter(Page& into, uint32_t number, uint32_t checksum, Load load, bool readOnly);
    // Starts a walk at a page the caller loaded, whose stamp nothing promised (a stored
    // position): only its type and format are checked.
    Outcome start(const Page& page);
    // Loads the neighbour of `from` into `into` (which may be `from` itself) and checks the link.
    Outcome step(Page& from, Page& into, Direction direction, Load load, bool readOnly);
    // The neighbour replaces `page`, loaded the way `page` was (header only or whole, read-only
    // or not).
    Outcome step(Page& page, Direction direction);

    // For callers that must load the neighbour their own way (a page a track writes is not
    // loaded twice): the link taken from `from`, then the checks of `to` once it is loaded.
    Link linkOf(const Page& from, Direction direction) const;
    Outcome follow(const Link& link, Page& into, Load load, bool readOnly);
    Outcome check(const Link& link, const Page& to);

    const PageType& type() const { return _type; }
    // The link the last step followed or refused.
    const Link& lastLink() const { return _lastLink; }
    // Why the last page that was Unreadable could not be read: the exception's name and message.
    const char* readFailure() const { return _readFailure.text(); }

private:
    Outcome checkPage(const Page& page) const;
    Outcome load(Page& into, uint32_t number, Load load, bool readOnly);
    void landed(const Link& link, const Page& page, bool progress);

    SuperBlock& _superBlock;
    PageType _type;
    ItemOrder _order;
    uint64_t _deviceEnd = 0;
    uint32_t _budget = 0;  // steps left before the walk counts as a loop
    // The IDs of the last page the walk passed that held records, for pages that hold none.
    uint32_t _landedOn = 0;
    uint64_t _landedFirstID = 0;
    uint64_t _landedLastID = 0;
    Link _lastLink;
    FormatableBuffer<256> _readFailure;
    std::unique_ptr<std::unordered_set<uint32_t>> _passed;  // only when asked to remember
};

}  // namespace vorlan

/*
 * Checks each step of a chain walk before the neighbour is accepted. The private load() brings a
 * page in by number, and checkPage() tests its type and super block stamp. check() then tests the
 * back link, the stamps and the item ID order. enter() and start() begin a walk, and both call
 * restart(). step() is linkOf() followed by follow(), and follow() is load() followed by check().
 * Each accepted page passes through landed(), which keeps the IDs of the last page with records
 * and refills the step budget when a step makes progress.
 */
#include "vorlan/pager/ChainCursor.h"

#include "foundation/Exception.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/SuperBlock.h"

namespace vorlan {

ChainCursor::ChainCursor(SuperBlock& superBlock, const PageType& type)
    : _superBlock(superBlock), _type(type), _order(itemOrderOf(type)) {
    // Without this the budget would start at 0, and the first follow() would report Loop.
    restart();
}

ChainCursor::~ChainCursor() = default;

ChainCursor::ItemOrder ChainCursor::itemOrderOf(const PageType& type) {
    // Frames, the timeline that indexes them one by one and data records each take an ID of their
    // own. A recording table stop entry repeats the ID before it, so may a text-in marker, and
    // the events of one frame share its ID; the data index is given the same leeway.
    if (type == PageType::Media || type == PageType::PreEvent || type == PageType::Timeline ||
        type == PageType::Data)
        return ItemOrder::Ascending;
    // Every other type may repeat the previous page's ID: an equal boundary ID passes, but it does
    // not count as progress.
    return ItemOrder::NonDescending;
}

const char* ChainCursor::describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::Moved:
            return "moved";
        case Outcome::End:
            return "end of the chain";
        case Outcome::OutsideStorage:
            return "outside the storage";
        case Outcome::OutsideFile:
            return "past the end of the file";
        case Outcome::Unreadable:
            return "unreadable";
        case Outcome::WrongType:
            return "another chain's type";
        case Outcome::ForeignFormat:
            return "another format's page";
        case Outcome::NotLinkedBack:
            return "links back to another page";
        case Outcome::WrongBackStamp:
            return "links back with another stamp";
        case Outcome::WrongStamp:
            return "not the stamp the link promises";
        case Outcome::ItemsOutOfOrder:
            return "item IDs out of order";
        case Outcome::Loop:
            return "the links run in a loop";
    }
    return "?";
}

void ChainCursor::rememberPages() {
    // The set is allocated only on the first call. Pages passed before that call are not in it, so
    // a loop back into them is caught only by the budget.
    if (!_passed) _passed = std::make_unique<std::unordered_set<uint32_t>>();
}

void ChainCursor::restart() {
    // Up to pageCount steps without progress. landed() refills the budget whenever a step lands on
    // strictly later IDs.
    _budget = _superBlock.pageCount();
    _landedOn = 0;
    _landedFirstID = 0;
    _landedLastID = 0;
    _lastLink = Link();
    if (_passed) _passed->clear();
}

ChainCursor::Outcome ChainCursor::load(Page& into, uint32_t number, Load load, bool readOnly) {
    // Page numbers run from 1 to pageCount, and 0 means no page. The check comes before any read,
    // so `into` is emptied, not loaded.
    if (number == 0 || number > _superBlock.pageCount()) {
        into.release();
        return Outcome::OutsideStorage;
    }
    // A page the walk already entered is refused before it is read again.
    if (_passed && _passed->contains(number)) {
        into.release();
        return Outcome::Loop;
    }
    // A page past the end of the file would read as zeros: it is missing, not of another type.
    if (_deviceEnd != 0 && _superBlock.pageOffset(number) + Page::IndexData > _deviceEnd) {
        into.release();
        return Outcome::OutsideFile;
    }
    try {
        if (load == Load::Header) {
            into.loadHeader(number, readOnly);
        } else {
            into.load(number, readOnly);
        }
    } catch (const Exception& e) {
        // Kept for readFailure(). The page is released so that `into` does not hold a half-read
        // page.
        _readFailure.format("%s: %s", e.name(), e.message());
        into.release();
        return Outcome::Unreadable;
    }
    // Recorded only after a successful load, so a page that failed to read is not counted as
    // passed.
    if (_passed) _passed->insert(number);
    return Outcome::Moved;
}

ChainCursor::Outcome ChainCursor::checkPage(const Page& page) const {
    if (page.type() != _type) return Outcome::WrongType;
    if (page.superChecksum() != _superBlock.checksum()) return Outcome::ForeignFormat;
    return Outcome::Moved;
}

ChainCursor::Outcome ChainCursor::enter(Page& into, uint32_t number, uint32_t checksum, Load load,
                                        bool readOnly) {
    restart();
    // Set before the load, so that lastLink() names the page even when entering it fails.
    _lastLink.to = number;
    _lastLink.toChecksum = checksum;
    Outcome outcome = this->load(into, number, load, readOnly);
    if (outcome != Outcome::Moved) return outcome;
    outcome = checkPage(into);
    if (outcome != Outcome::Moved) return outcome;
    // The promised stamp is compared only after the type and format checks, so a page of another
    // chain is reported as such.
    if (into.checksum() != checksum) return Outcome::WrongStamp;
    landed(_lastLink, into, false);
    return Outcome::Moved;
}

ChainCursor::Outcome ChainCursor::start(const Page& page) {
    restart();
    _lastLink.to = page.pageNumber();
    _lastLink.toChecksum = page.checksum();
    // Unlike enter(), no stamp is compared and no budget step is spent.
    if (page.pageNumber() == 0) return Outcome::OutsideStorage;
    if (_passed) _passed->insert(page.pageNumber());
    const Outcome outcome = checkPage(page);
    if (outcome != Outcome::Moved) return outcome;
    landed(_lastLink, page, false);
    return Outcome::Moved;
}

ChainCursor::Link ChainCursor::linkOf(const Page& from, Direction direction) const {
    const bool forward = direction == Direction::Forward;
    Link link;
    link.direction = direction;
    link.from = from.pageNumber();
    link.fromChecksum = from.checksum();
    link.to = forward ? from.next() : from.previous();
    link.toChecksum = forward ? from.nextChecksum() : from.previousChecksum();
    if (from.itemCount() != 0) {
        // Going forward, the neighbour's IDs must follow this page's last ID; going backward they
        // must precede its first ID.
        link.boundaryID = forward ? from.lastItemID() : from.firstItemID();
    } else if (from.pageNumber() == _landedOn && _lastLink.direction == direction) {
        // A page without records of its own: the IDs go on from the last page that had some.
        link.boundaryID = forward ? _landedLastID : _landedFirstID;
    }
    return link;
}

ChainCursor::Outcome ChainCursor::follow(const Link& link, Page& into, Load load, bool readOnly) {
    _lastLink = link;
    // The end of the chain leaves `into` untouched. _lastLink is still updated, so the caller can
    // tell which link ended the walk.
    if (link.to == 0) return Outcome::End;
    if (link.to > _superBlock.pageCount()) {
        into.release();
        return Outcome::OutsideStorage;
    }
    // With no budget left the walk ends here, before anything is read.
    if (_budget == 0) {
        into.release();
        return Outcome::Loop;
    }
    const Outcome outcome = this->load(into, link.to, load, readOnly);
    if (outcome != Outcome::Moved) return outcome;
    return check(link, into);
}

ChainCursor::Outcome ChainCursor::check(const Link& link, const Page& to) {
    _lastLink = link;
    if (_budget == 0) return Outcome::Loop;
    // Every step spends one unit of budget, and only progress refills it.
    --_budget;
    const bool forward = link.direction == Direction::Forward;
    Outcome outcome = checkPage(to);
    if (outcome != Outcome::Moved) return outcome;
    if ((forward ? to.previous() : to.next()) != link.from) return Outcome::NotLinkedBack;
    if ((forward ? to.previousChecksum() : to.nextChecksum()) != link.fromChecksum)
        return Outcome::WrongBackStamp;
    if (to.checksum() != link.toChecksum) return Outcome::WrongStamp;

    bool progress = false;
    // This is the neighbour's ID nearest the page it came from: its first ID going forward, its
    // last ID going backward, and 0 when it holds no records.
    const uint64_t id = to.itemCount() == 0 ? 0 : forward ? to.firstItemID() : to.lastItemID();
    if (link.boundaryID != 0 && id != 0) {
        const uint64_t before = forward ? link.boundaryID : id;
        const uint64_t after = forward ? id : link.boundaryID;
        // Example going backward with boundary 30: a neighbour whose last ID is 25 gives before 25
        // and after 30, which is progress. A last ID of 30 fails in an Ascending chain; in a
        // NonDescending chain it passes without progress.
        if (after < before || (after == before && _order == ItemOrder::Ascending))
            return Outcome::ItemsOutOfOrder;
        progress = after > before;
    }
    landed(link, to, progress);
    return Outcome::Moved;
}

void ChainCursor::landed(const Link& link, const Page& page, bool progress) {
    _lastLink = link;
    _landedOn = page.pageNumber();
    // A page without records leaves the saved IDs as they were, so linkOf() can compare its
    // neighbour with the last page that had records.
    if (page.itemCount() != 0) {
        _landedFirstID = page.firstItemID();
        _landedLastID = page.lastItemID();
    }
    if (progress) _budget = _superBlock.pageCount();
}

ChainCursor::Outcome ChainCursor::step(Page& from, Page& into, Direction direction, Load load,
                                       bool readOnly) {
    // The link is taken first because `into` may be `from` itself, and loading would overwrite it.
    return follow(linkOf(from, direction), into, load, readOnly);
}

ChainCursor::Outcome ChainCursor::step(Page& page, Direction direction) {
    // The page is both source and target, loaded again header-only or whole and read-only or not,
    // as it is now.
    return step(page, page, direction, page.isHeaderOnly() ? Load::Header : Load::Whole, page.isReadOnly());
}

}  // namespace vorlan

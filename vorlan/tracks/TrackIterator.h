// An independent read cursor over one track of a storage. It owns its page buffer, so it can run
// on any thread beside the writer; a page a writer holds reaches it as a private copy. Every step
// to another page goes through a ChainCursor: a page that no longer links back (freed and reused
// under the reader), that breaks the order of item IDs or that leads round in a loop ends the
// walk at the last good page, and nothing of it is read.
#pragma once

#include <cstdint>
#include <memory>

#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class IRecordable;
class Page;
class Storage;
class TrackListItem;

class TrackIterator {
public:
    // `storage` must outlive the iterator.
    TrackIterator(Storage& storage, const PageType& type);
    virtual ~TrackIterator();
    TrackIterator(const TrackIterator&) = delete;
    TrackIterator& operator=(const TrackIterator&) = delete;

    virtual uint32_t backwardStepSize();
    virtual uint32_t forwardStepSize();
    // The first (last) record of the track; false, at (0, 0), when the storage has no such track.
    virtual bool first();
    virtual bool last();
    virtual bool seek(const PagePosition& at);
    virtual bool previous();
    virtual bool next();
    // The position names a record of the loaded page.
    virtual bool isValid();
    // False when the bytes at the position do not hold a record.
    virtual bool read(IRecordable& into);

    const PagePosition& position() const { return _position; }
    const PageType& type() const { return _type; }

protected:
    Page& page() { return *_page; }
    bool isValidForStorage(const PagePosition& at) const;
    // Moves to the first (last) page the track list names, at its first (last) record offset;
    // (0, 0) when that page is not the one listed.
    bool enterPage(const TrackListItem& item, bool firstRecord);
    // Moves to the neighbouring page that holds records, passing over pages that hold only the
    // tail of a frame spilled from the page before them.
    bool moveToNeighbour(bool forward);

    Storage& _storage;
    PageType _type;
    std::unique_ptr<Page> _page;
    PagePosition _position;
    ChainCursor _cursor;
};

}  // namespace vorlan

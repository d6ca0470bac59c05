#include "vorlan/util/ChainWalker.h"

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"

namespace vorlan {

ChainWalker::ChainWalker(Storage& storage, const TrackListItem& item, Load load)
    : _storage(storage), _item(item), _load(load), _page(&storage.superBlock(), &storage.pageCache()) {}

bool ChainWalker::fail(uint32_t page, std::string what) {
    _fault = StorageFault{_item.type(), page, std::move(what)};
    _finished = true;
    _page.release();
    return false;
}

bool ChainWalker::next() {
    if (_finished) return false;
    if (_pagesWalked == 0) {
        _linkFrom = 0;
        _linkFromChecksum = 0;
        _linkChecksum = _item.firstPageChecksum();
        return enter(_item.firstPage());
    }
    const uint32_t target = _page.next();
    if (target == 0 || _endsAtListedLast) {
        // Entering this page found it to be the last one the track list names.
        _finished = true;
        return false;
    }
    _linkFrom = _page.pageNumber();
    _linkFromChecksum = _page.checksum();
    _linkChecksum = _page.nextChecksum();
    return enter(target);
}

bool ChainWalker::enter(uint32_t number) {
    SuperBlock& superBlock = _storage.superBlock();
    const uint32_t pageCount = superBlock.pageCount();
    const bool first = _pagesWalked == 0;
    if (number == 0 || number > pageCount) {
        if (first) {
            return fail(
                0, FormatableBuffer<256>("the track list names page %u as the first, outside the storage's "
                                         "pages 1..%u",
                                         number, pageCount)
                       .text());
        }
        return fail(_linkFrom, FormatableBuffer<256>("links on to page %u, outside the storage's pages 1..%u",
                                                     number, pageCount)
                                   .text());
    }
    if (_visited.contains(number)) {
        return fail(_linkFrom,
                    FormatableBuffer<256>("links on to page %u, which the chain passed already: the links "
                                          "run in a loop",
                                          number)
                        .text());
    }
    // A page beyond the end of the file would read as zeros; saying that it is missing is more
    // use than saying that it has no type.
    const uint64_t deviceSize = _storage.deviceSize();
    if (superBlock.pageOffset(number) + Page::IndexData > deviceSize) {
        return fail(number,
                    FormatableBuffer<256>("lies past the end of the file (%llu bytes): the file is truncated",
                                          static_cast<unsigned long long>(deviceSize))
                        .text());
    }
    try {
        if (_load == Load::Header) {
            _page.loadHeader(number, true);
        } else {
            _page.load(number, true);
        }
    } catch (const Exception& e) {
        return fail(number, FormatableBuffer<256>("cannot be read: %s: %s", e.name(), e.message()).text());
    }
    _visited.insert(number);

    if (_page.type() != _item.type()) {
        return fail(number, "has the type '" + StorageFault::typeText(_page.type()) + "', not the chain's");
    }
    if (_page.superChecksum() != superBlock.checksum()) {
        return fail(number, FormatableBuffer<256>(
                                "carries the super block stamp 0x%08X of another format, not 0x%08X",
                                _page.superChecksum(), superBlock.checksum())
                                .text());
    }
    if (first) {
        if (_page.checksum() != _item.firstPageChecksum()) {
            return fail(number,
                        FormatableBuffer<256>("carries the stamp 0x%08X, the track list keeps 0x%08X for the "
                                              "first page",
                                              _page.checksum(), _item.firstPageChecksum())
                            .text());
        }
        if (_page.previous() != 0 || _page.previousChecksum() != Page::InvalidPageChecksum) {
            return fail(number,
                        FormatableBuffer<256>("is the first page but links back to page %u (stamp 0x%08X)",
                                              _page.previous(), _page.previousChecksum())
                            .text());
        }
    } else {
        if (_page.previous() != _linkFrom) {
            return fail(number,
                        FormatableBuffer<256>("links back to page %u, not to page %u that links to it",
                                              _page.previous(), _linkFrom)
                            .text());
        }
        if (_page.previousChecksum() != _linkFromChecksum) {
            return fail(number,
                        FormatableBuffer<256>("links back with the stamp 0x%08X, page %u carries 0x%08X",
                                              _page.previousChecksum(), _linkFrom, _linkFromChecksum)
                            .text());
        }
        if (_page.checksum() != _linkChecksum) {
            return fail(number,
                        FormatableBuffer<256>("carries the stamp 0x%08X, page %u links to it with 0x%08X",
                                              _page.checksum(), _linkFrom, _linkChecksum)
                            .text());
        }
    }
    if (!checkTrackListEnds()) return false;
    ++_pagesWalked;
    return true;
}

bool ChainWalker::checkTrackListEnds() {
    const uint32_t number = _page.pageNumber();
    if (number == _item.lastPage()) {
        if (_page.checksum() != _item.lastPageChecksum()) {
            return fail(number,
                        FormatableBuffer<256>("carries the stamp 0x%08X, the track list keeps 0x%08X for the "
                                              "last page",
                                              _page.checksum(), _item.lastPageChecksum())
                            .text());
        }
        // Pre-event pages reach the device without a super block: pages written after the last
        // commit may follow the listed last page, and the next session links past them.
        if (_page.next() != 0 && _item.type() == PageType::PreEvent) {
            _endsAtListedLast = true;
        } else if (_page.next() != 0) {
            return fail(number,
                        FormatableBuffer<256>("is the last page in the track list but links on to page %u",
                                              _page.next())
                            .text());
        }
    } else if (_page.next() == 0) {
        return fail(number,
                    FormatableBuffer<256>("ends the chain, but the track list names page %u as the last",
                                          _item.lastPage())
                        .text());
    }
    return true;
}

}  // namespace vorlan

#include "vorlan/util/internal/LastPageCorrector.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

bool isFrameKind(const PageType& type) {
    return type == PageType::Media || type == PageType::PreEvent;
}

// The recording table's stop entry and the text-in track's clock marker repeat the ID before them.
bool idsMayRepeat(const PageType& type) {
    return type == PageType::RecordingTable || type == PageType::TextIn;
}

// The log page is a ring: its header does not describe records laid end to end.
bool isRing(const PageType& type) {
    return type == PageType::Log;
}

// Bytes that were never written as a record (a sector that did not reach the disk, or what a
// reused page held before) rarely hold a time that could be one. Records without a time pass.
bool isPlausibleTime(const DateTime& time) {
    if (time.isUnset()) return true;
    const Date& date = time.date();
    const Time& clock = time.time();
    return date.month() >= 1 && date.month() <= 12 && date.day() >= 1 && date.day() <= 31 &&
           clock.hour() < 24 && clock.minute() < 60 && clock.second() < 60;
}

// What a record of the kind must look like beyond reading without an error.
bool isPlausible(const PageType& type, IRecordable& record, uint32_t pageCount, uint32_t pageSize) {
    if (!isPlausibleTime(record.dateTime())) return false;
    if (type == PageType::Timeline) {
        const auto& entry = static_cast<const TimelineElement&>(record);
        const uint16_t kind = entry.mediaType();
        if (kind != MediaType::Video && kind != MediaType::Audio && kind != MediaType::TextIn &&
            kind != MediaType::Data) {
            return false;
        }
        const PagePosition& at = entry.mediaPosition();
        return at.pageNumber() >= 1 && at.pageNumber() <= pageCount && at.offset() >= Page::IndexData &&
               at.offset() < pageSize;
    }
    if (isFrameKind(type)) {
        const uint16_t kind = static_cast<const MediaElement&>(record).mediaType();
        return kind == MediaType::Video || kind == MediaType::Audio;
    }
    return true;
}

}  // namespace

LastPageCorrector::LastPageCorrector(Storage& storage, Reporter report)
    : _storage(storage), _report(std::move(report)) {}

std::unique_ptr<IRecordable> LastPageCorrector::recordOf(const PageType& type) {
    if (isFrameKind(type)) return std::make_unique<MediaElement>();
    if (type == PageType::Timeline) return std::make_unique<TimelineElement>();
    if (type == PageType::RecordingTable) return std::make_unique<RecordingTableElement>();
    if (type == PageType::TextIn) return std::make_unique<TextInElement>();
    if (type == PageType::Data) return std::make_unique<DataElement>();
    return nullptr;
}

bool LastPageCorrector::inFile(uint32_t pageNumber) const {
    return _storage.superBlock().pageOffset(pageNumber) + Page::IndexData <= _storage.deviceSize();
}

LastPageCorrector::PageCheck LastPageCorrector::checkRecords(Page& page, bool first, bool anyBefore,
                                                             uint64_t previousID, uint64_t previousSpill) {
    PageCheck check;
    const uint64_t pageSize = page.buffer().limit();
    const uint64_t pageOffset = _storage.superBlock().pageOffset(page.pageNumber());
    const uint64_t fileSize = _storage.deviceSize();
    const uint32_t count = page.itemCount();
    const uint32_t firstOffset = page.firstItemOffset();
    const uint32_t lastOffset = page.lastItemOffset();
    if (isRing(_type)) {
        check.passes = check.allGood = true;
        return check;
    }
    if (firstOffset < Page::IndexData || firstOffset > pageSize) return check;
    // The tail of a payload that the page before ran on into this one must have reached the file.
    if (pageOffset + firstOffset > fileSize) return check;
    // Any page but the first begins where the payload of the page before ended. A pre-event page
    // after one whose last frame does not run on may begin with the tail of a dropped frame.
    if (isFrameKind(_type) && !first && !(_type == PageType::PreEvent && previousSpill == 0) &&
        firstOffset != Page::IndexData + previousSpill) {
        return check;
    }

    if (!_scratch) {
        // Records not read one by one: the header must at least describe records that fit.
        const uint32_t size = page.itemSize();
        if (size == 0 || count > (pageSize - Page::IndexData) / size) return check;
        if (count != 0 &&
            (lastOffset != firstOffset + uint64_t{count - 1} * size ||
             lastOffset + uint64_t{size} > pageSize || pageOffset + lastOffset + size > fileSize)) {
            return check;
        }
        check.passes = check.allGood = true;
        if (count != 0) check.good.push_back(GoodRecord{lastOffset, page.lastItemID(), page.itemMask()});
        return check;
    }

    check.passes = true;
    // The kind's records have one header size; a damaged item size in the page header must not
    // move every step (correction writes the right one back afterwards).
    const uint32_t headerSize = _scratch->headerSize();
    uint64_t offset = firstOffset;
    uint64_t lastID = previousID;
    bool any = anyBefore;
    for (uint32_t i = 0; i < count; ++i) {
        if (offset > lastOffset || offset + headerSize > pageSize) break;
        const auto at = static_cast<uint32_t>(offset);
        try {
            _scratch->read(page.buffer(), at);
        } catch (const Exception&) {
            break;
        }
        const uint64_t id = _scratch->mediaID();
        const bool ordered = !any || id > lastID || (idsMayRepeat(_type) && id == lastID);
        if (id == 0 || !ordered) break;
        if (!isPlausible(_type, *_scratch, _storage.pageCount(), static_cast<uint32_t>(pageSize))) break;
        const uint64_t size = isFrameKind(_type) ? _scratch->size() : headerSize;
        const uint64_t end = offset + size;
        // A payload runs on into one following page at most.
        if (end > pageSize && (!isFrameKind(_type) || end - pageSize > pageSize - Page::IndexData)) break;
        if (pageOffset + std::min(end, pageSize) > fileSize) break;
        const uint32_t mask = _scratch->hasMask() ? _scratch->mask().value() : 0;
        check.good.push_back(GoodRecord{at, id, mask});
        check.spill = end > pageSize ? end - pageSize : 0;
        any = true;
        lastID = id;
        offset = end;
    }
    check.allGood =
        check.good.size() == count &&
        (count == 0 || (check.good.back().offset == lastOffset && check.good.back().id == page.lastItemID() &&
                        check.good.front().id == page.firstItemID()));
    return check;
}

uint32_t LastPageCorrector::endChainAt(Page& page, const PageCheck& check) {
    MutexLock lock(page.mutex());
    const uint32_t kept = static_cast<uint32_t>(check.good.size());
    // Kinds whose records are not read one by one keep what their header says.
    const uint32_t cut = !check.allGood && page.itemCount() > kept ? page.itemCount() - kept : 0;
    if (!check.allGood) {
        uint32_t mask = 0;
        for (const GoodRecord& record : check.good) mask |= record.mask;
        page.setItemCount(kept);
        page.setItemMask(mask);
        if (kept == 0) {
            page.setFirstItemID(0);
            page.setLastItemID(0);
            page.setLastItemOffset(Page::IndexData);
        } else {
            page.setFirstItemID(check.good.front().id);
            page.setLastItemID(check.good.back().id);
            page.setLastItemOffset(check.good.back().offset);
        }
    }
    if (page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum) {
        page.setNext(0);
        page.setNextChecksum(Page::InvalidPageChecksum);
    }
    return cut;
}

LastPageCorrector::Walk LastPageCorrector::walkFrom(uint32_t start, uint32_t startChecksum,
                                                    uint32_t listedLast, bool acceptLinkBack) {
    Walk walk;
    SuperBlock& superBlock = _storage.superBlock();
    const uint32_t pageCount = superBlock.pageCount();
    Page one(&superBlock, &_storage.pageCache());
    Page two(&superBlock, &_storage.pageCache());
    Page* pages[2] = {&one, &two};
    int at = 0;
    uint32_t number = start;
    uint32_t expected = startChecksum;
    uint32_t linkFrom = 0;
    uint32_t linkFromChecksum = Page::InvalidPageChecksum;
    bool anyRecord = false;
    uint64_t lastID = 0;
    uint64_t spill = 0;
    for (;;) {
        if (number == 0 || number > pageCount || walk.visited.contains(number)) {
            walk.stop = Text("link to page %u leads outside the chain", number).text();
            break;
        }
        if (!inFile(number)) {
            walk.stop = Text("page %u lies past the end of the file", number).text();
            break;
        }
        Page& page = *pages[at];
        try {
            page.load(number, true);
        } catch (const Exception& e) {
            page.release();
            walk.stop = Text("page %u cannot be read: %s", number, e.message()).text();
            break;
        }
        bool first = linkFrom == 0;
        const bool promised = page.type() == _type && page.superChecksum() == superBlock.checksum() &&
                              page.checksum() == expected;
        const bool linked =
            promised && ((first && acceptLinkBack) ||
                         (page.previous() == linkFrom && page.previousChecksum() == linkFromChecksum));
        // A page the chain links to that links back to nothing was made the first page by a cut of
        // the front whose track list never reached the device: the chain starts there.
        const bool cutFront = promised && !first && page.previous() == 0 &&
                              page.previousChecksum() == Page::InvalidPageChecksum;
        if (cutFront) {
            walk.before.insert(walk.before.end(), walk.chain.begin(), walk.chain.end());
            walk.chain.clear();
            first = true;
            walk.newFirst = number;
            walk.newFirstChecksum = page.checksum();
        }
        if (!linked && !cutFront) {
            walk.stop = Text("page %u is not the page the chain links to", number).text();
            break;
        }
        PageCheck check = checkRecords(page, first, anyRecord, lastID, spill);
        // The first pages of a damaged front may hold a new owner's bytes under their old
        // headers, or headers that were damaged: the chain goes on from the first page that
        // holds its records.
        const bool damagedFront =
            acceptLinkBack && walk.chain.empty() && number != listedLast && page.next() != 0;
        if (!check.passes && !damagedFront) {
            walk.stop = Text("page %u does not go on from the page before", number).text();
            walk.failed = number;
            walk.resume = page.next();
            walk.resumeChecksum = page.nextChecksum();
            break;
        }
        walk.visited.insert(number);
        if ((!check.passes || !check.allGood) && damagedFront) {
            walk.before.push_back(number);
            walk.newFirst = page.next();
            walk.newFirstChecksum = page.nextChecksum();
            expected = page.nextChecksum();
            number = page.next();
            at = 1 - at;
            pages[at]->release();
            continue;
        }
        walk.chain.push_back(number);
        walk.lastPage = number;
        walk.previousCheck = std::move(walk.lastCheck);
        walk.lastCheck = std::move(check);
        if (!walk.lastCheck.allGood && number != listedLast) {
            walk.resume = page.next();
            walk.resumeChecksum = page.nextChecksum();
        }
        if (!walk.lastCheck.allGood || number == listedLast || page.next() == 0) break;
        if (!walk.lastCheck.good.empty()) {
            anyRecord = true;
            lastID = walk.lastCheck.good.back().id;
        }
        spill = walk.lastCheck.spill;
        linkFrom = number;
        linkFromChecksum = page.checksum();
        expected = page.nextChecksum();
        number = page.next();
        at = 1 - at;
        pages[at]->release();
    }
    return walk;
}

LastPageCorrector::Walk LastPageCorrector::pastStalePages(Walk walk, uint32_t listedLast) {
    // The storage-full cycle hands the freed front to new writes in the order it freed it, and
    // with the track list lost any of those writes may have landed: a page of the old front may
    // hold a new owner's bytes under its old header anywhere up to the new first page, not only
    // where the walk from the tail began. The chain is the stretch that runs on to the listed
    // last page; a longer stretch before it would rather be the newest pages cut short.
    std::vector<uint32_t> passed;
    std::unordered_set<uint32_t> seen;
    size_t longest = 0;
    uint32_t resume = 0;
    uint32_t resumeChecksum = 0;
    auto pass = [&](const Walk& stretch) {
        passed.insert(passed.end(), stretch.before.begin(), stretch.before.end());
        passed.insert(passed.end(), stretch.chain.begin(), stretch.chain.end());
        if (stretch.failed != 0) passed.push_back(stretch.failed);
        seen.insert(passed.begin(), passed.end());
        longest = std::max(longest, stretch.chain.size());
        resume = stretch.resume;
        resumeChecksum = stretch.resumeChecksum;
    };
    if (walk.lastPage == listedLast) return walk;
    pass(walk);
    const uint32_t pageCount = _storage.superBlock().pageCount();
    for (uint32_t round = 0; round < pageCount && resume != 0 && !seen.contains(resume); ++round) {
        Walk next = walkFrom(resume, resumeChecksum, listedLast, true);
        // Links into pages passed already make no chain; they also bound the work.
        const bool overlaps = std::any_of(next.visited.begin(), next.visited.end(),
                                          [&](uint32_t page) { return seen.contains(page); });
        if (next.lastPage == 0 || overlaps) break;
        if (next.lastPage != listedLast) {
            pass(next);
            continue;
        }
        if (next.chain.size() <= longest) break;
        if (next.newFirst == 0) {
            next.newFirst = resume;
            next.newFirstChecksum = resumeChecksum;
        }
        next.before.insert(next.before.begin(), passed.begin(), passed.end());
        return next;
    }
    return walk;
}

uint32_t LastPageCorrector::tailStart(const TrackListItem& item, const std::unordered_set<uint32_t>& walked,
                                      uint32_t& checksum) {
    SuperBlock& superBlock = _storage.superBlock();
    Page page(&superBlock, &_storage.pageCache());
    uint32_t number = item.lastPage();
    uint32_t expected = item.lastPageChecksum();
    std::unordered_set<uint32_t> seen;
    for (uint32_t steps = 0; steps <= superBlock.pageCount(); ++steps) {
        if (number == 0 || number > superBlock.pageCount() || !inFile(number) || seen.contains(number))
            return 0;
        try {
            page.loadHeader(number, true);
        } catch (const Exception&) {
            return 0;
        }
        if (page.type() != _type || page.superChecksum() != superBlock.checksum() ||
            page.checksum() != expected) {
            return 0;
        }
        // Where the walk from the front got to already, the two meet: nothing to add.
        if (walked.contains(number)) return 0;
        seen.insert(number);
        checksum = page.checksum();
        const uint32_t previous = page.previous();
        const uint32_t previousChecksum = page.previousChecksum();
        // The walk from the front ended at the page before this one: that page did not hold
        // (bytes of a new owner under its old header), so the chain can only go on from here.
        if (previous == 0 || walked.contains(previous)) return number;
        Page before(&superBlock, &_storage.pageCache());
        try {
            before.loadHeader(previous, true);
        } catch (const Exception&) {
            return number;
        }
        const bool linked = before.type() == _type && before.superChecksum() == superBlock.checksum() &&
                            before.checksum() == previousChecksum && before.next() == number &&
                            before.nextChecksum() == page.checksum();
        if (!linked) return number;
        number = previous;
        expected = previousChecksum;
    }
    return 0;
}

bool LastPageCorrector::correct(const TrackListItem& item) {
    _type = item.type();
    _scratch = recordOf(_type);
    SuperBlock& superBlock = _storage.superBlock();

    Walk walk = walkFrom(item.firstPage(), item.firstPageChecksum(), item.lastPage(), false);
    // Indexes can be rebuilt from what they index.
    const bool isIndex =
        _type == PageType::Timeline || _type == PageType::RecordingTable || _type == PageType::DataIndex;
    if (walk.lastPage != item.lastPage()) {
        // The front may be what the interruption damaged: a storage-full cycle gave the oldest
        // pages to new writes whose track list never reached the device. The chain then holds
        // from a later page on to its listed last page, which the links back from there find.
        uint32_t tailChecksum = 0;
        const uint32_t tail = tailStart(item, walk.visited, tailChecksum);
        if (tail != 0) {
            Walk fromTail =
                pastStalePages(walkFrom(tail, tailChecksum, item.lastPage(), true), item.lastPage());
            if (isIndex && fromTail.lastPage == item.lastPage()) {
                // A whole index whose front is damaged goes, and is rebuilt from what it indexes:
                // kept from a later page on, the frames before it would go unindexed. Its pages
                // are given back so that the rebuilt index has room.
                _report(Text("%s damaged before page %u: %s", StorageFault::typeText(_type).c_str(), tail,
                             walk.stop.c_str())
                            .text());
                IFreePageAllocator& allocator = _storage.freePageAllocator();
                for (const std::vector<uint32_t>* pages : {&walk.chain, &fromTail.before, &fromTail.chain}) {
                    for (uint32_t page : *pages) {
                        if (!allocator.isFree(page)) allocator.free(page);
                    }
                }
                allocator.commit();
                return false;
            }
            if (fromTail.lastPage == item.lastPage() && fromTail.chain.size() > walk.chain.size()) {
                _report(Text("%s chain holds from page %u on: %s", StorageFault::typeText(_type).c_str(),
                             fromTail.newFirst != 0 ? fromTail.newFirst : tail, walk.stop.c_str())
                            .text());
                fromTail.before.insert(fromTail.before.begin(), walk.chain.begin(), walk.chain.end());
                if (fromTail.newFirst == 0) {
                    fromTail.newFirst = tail;
                    fromTail.newFirstChecksum = tailChecksum;
                }
                walk = std::move(fromTail);
            }
        }
    }
    // A page of index records whose header reached the device without its records ends nothing:
    // the chain ends at the page before, so that the newest record is found where readers look.
    std::optional<uint32_t> emptied;
    if (_scratch && !isFrameKind(_type) && walk.lastCheck.good.empty() && walk.chain.size() > 1) {
        emptied = walk.chain.back();
        walk.chain.pop_back();
        walk.lastPage = walk.chain.back();
        walk.lastCheck = std::move(walk.previousCheck);
        _report(Text("%s page %u holds no record: the chain ends at page %u",
                     StorageFault::typeText(_type).c_str(), *emptied, walk.lastPage)
                    .text());
    }
    const uint32_t lastPage = walk.lastPage;
    const uint32_t newFirst = walk.newFirst;
    const uint32_t newFirstChecksum = walk.newFirstChecksum;
    const std::vector<uint32_t>& before = walk.before;
    const std::vector<uint32_t>& chain = walk.chain;
    PageCheck& lastCheck = walk.lastCheck;
    const std::string& stop = walk.stop;
    trace("realLast(%s) %d\n", StorageFault::typeText(_type).c_str(), static_cast<int>(lastPage));
    if (lastPage == 0) {
        _report((StorageFault::typeText(_type) + " has no readable first page: " + stop).c_str());
        return false;
    }

    IFreePageAllocator& allocator = _storage.freePageAllocator();
    if (newFirst != 0) {
        Page first(&superBlock, &_storage.pageCache());
        first.load(newFirst, false);
        if (first.previous() != 0 || first.previousChecksum() != Page::InvalidPageChecksum) {
            first.setPrevious(0);
            first.setPreviousChecksum(Page::InvalidPageChecksum);
            first.flushHeader();
        }
        first.release();
        _storage.updateTrackFirst(_type, newFirst, newFirstChecksum);
        _report((StorageFault::typeText(_type) + " Type First Recovery").c_str());
        _report(Text("%u -> %u recover", item.firstPage(), newFirst).text());
        for (uint32_t gone : before) {
            if (allocator.isFree(gone)) continue;
            allocator.free(gone);
            _report(Text("%u add to Free page list", gone).text());
        }
        allocator.commit();
    }

    if (emptied && !allocator.isFree(*emptied)) {
        allocator.free(*emptied);
        allocator.commit();
    }

    Page page(&superBlock, &_storage.pageCache());
    page.load(lastPage, false);
    const bool linksOn = page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum;
    const bool moved = lastPage != item.lastPage() || page.checksum() != item.lastPageChecksum();
    if (!lastCheck.allGood || linksOn) {
        const uint32_t linkedTo = page.next();
        const uint32_t recordsCut = endChainAt(page, lastCheck);
        page.flushDirty();
        if (recordsCut != 0) {
            _report(
                Text("%s page %u: %u records cut after item ID %llu", StorageFault::typeText(_type).c_str(),
                     lastPage, recordsCut,
                     static_cast<unsigned long long>(lastCheck.good.empty() ? 0 : lastCheck.good.back().id))
                    .text());
        }
        if (linksOn && !moved) {
            _report(Text("%s page %u: link to page %u removed", StorageFault::typeText(_type).c_str(),
                         lastPage, linkedTo)
                        .text());
        }
    }
    if (moved) {
        _report((StorageFault::typeText(_type) + " Type recover").c_str());
        _report(Text("%u -> %u recover", item.lastPage(), lastPage).text());
        if (!stop.empty()) _report(stop.c_str());
    }
    const uint32_t checksum = page.checksum();
    page.release();
    _storage.updateTrackLast(_type, lastPage, checksum);

    // Pages of the chain that the allocator took for free would be handed to another chain.
    if (allocator.isFree(lastPage)) {
        _report(Text("[correct:%s] %u yet exists", StorageFault::typeText(_type).c_str(), lastPage).text());
        for (uint32_t walked : chain) {
            if (!allocator.isFree(walked)) continue;
            allocator.extract(walked);
            if (walked != lastPage) _report(Text("[correct] %u yet exists", walked).text());
        }
        allocator.commit();
    }
    superBlock.commit();
    return true;
}

}  // namespace vorlan

#include "vorlan/util/StorageCorrector.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "foundation/AssertionFailException.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/VorlanException.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/transaction/ITransactionHandler.h"
#include "vorlan/util/ChainWalker.h"
#include "vorlan/util/PageRecords.h"
#include "vorlan/util/StorageCorruptChecker.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/StorageRecoverer.h"
#include "vorlan/util/internal/FirstPageCorrector.h"
#include "vorlan/util/internal/LastPageCorrector.h"
#include "vorlan/util/internal/TrackCorrector.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

unsigned long long wide(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

}  // namespace

StorageCorrector::StorageCorrector(Storage& storage) : _storage(storage) {}

StorageCorrector::~StorageCorrector() = default;

bool StorageCorrector::isDataTrack(const PageType& type) {
    return type != PageType::FreePageList && type != PageType::Journal && type != PageType::Log &&
           type != PageType::Info;
}

void StorageCorrector::report(const char* text) {
    _lines.emplace_back(text);
    Text line("[CORRECTION] %s", text);
    _storage.log(line.text(), LogLevel::Info, true);
}

bool StorageCorrector::hasNoRecording() {
    for (const PageType& type : {PageType::Media, PageType::PreEvent, PageType::Data}) {
        const std::optional<TrackListItem> item = _storage.trackRegistry().find(type);
        if (!item) continue;
        if (item->firstPage() != item->lastPage()) return false;
        Page page(&_storage.superBlock(), &_storage.pageCache());
        try {
            page.loadHeader(item->lastPage(), true);
        } catch (const Exception&) {
            return false;
        }
        // A page that is not the listed one may hold anything: the chain correction decides.
        if (page.type() != type || page.checksum() != item->lastPageChecksum()) return false;
        if (page.itemCount() != 0 || page.firstItemOffset() != Page::IndexData) return false;
    }
    return true;
}

bool StorageCorrector::correctChains() {
    auto reporter = [this](const char* text) { report(text); };
    FirstPageCorrector first(_storage, reporter);
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        if (!first.checkFirstPage(item)) first.updateTrackFirst(item);
    }
    LastPageCorrector last(_storage, reporter);
    TrackCorrector tracks(_storage, reporter);
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        if (!last.correct(item)) tracks.deleteTrack(item.type());
    }
    return true;
}

void StorageCorrector::correctBefore() {
    correctTimelineFront();
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement oldest;
    if (timeline.first() && timeline.read(oldest)) {
        const uint64_t before = _storage.timeline().firstMediaID();
        // The cut of the front runs only when some track still holds what the timeline let go.
        bool older = false;
        for (const PageType& type :
             {PageType::Media, PageType::RecordingTable, PageType::Event, PageType::TextIn, PageType::Data}) {
            const std::optional<TrackListItem> item = _storage.trackRegistry().find(type);
            if (!item) continue;
            Page page(&_storage.superBlock(), &_storage.pageCache());
            try {
                page.loadHeader(item->firstPage(), true);
            } catch (const Exception&) {
                continue;
            }
            if (page.itemCount() != 0 && page.firstItemID() < before) older = true;
        }
        if (!older || before == 0) return;
        report(Text("truncate before %llu", wide(before)).text());
        _storage.overwrite(before);
        // The cut leaves a track's current page changed only in memory, which the tracks'
        // initialisation after the correction would read back from the device.
        _storage.flush();
        return;
    }
    if (!_storage.preEventTrack().isEmpty()) {
        report("delete pre-event track");
        TrackCorrector(_storage, [this](const char* text) { report(text); }).deleteTrack(PageType::PreEvent);
    }
}

bool StorageCorrector::namesRecordThatIsThere(const TimelineElement& entry) {
    // A page that correction took out of its chain may still hold the record.
    if (!inChain(entry.mediaPosition().pageNumber())) return false;
    return StorageCorruptChecker(_storage).holdsIndexedRecord(entry);
}

void StorageCorrector::correctTimelineFront() {
    Timeline& timeline = _storage.timeline();
    if (timeline.isEmpty()) return;
    // The storage-full cycle cuts the timeline's front before the other tracks'; a cycle that the
    // interruption split may have left the media track cut further than the timeline.
    TrackIterator records(_storage, PageType::Timeline);
    TimelineElement entry;
    const uint64_t bound = timeline.recordBound();
    uint64_t skipped = 0;
    for (uint64_t steps = 0; steps < bound && (steps == 0 ? records.first() : records.next()); ++steps) {
        if (!records.read(entry)) return;
        if (namesRecordThatIsThere(entry)) break;
        ++skipped;
    }
    if (skipped == 0 || skipped >= bound) return;
    report(Text("timeline truncate before %llu", wide(entry.mediaID())).text());
    TimelineElement scratch;
    timeline.truncateBefore(entry.mediaID(), scratch);
    // A cut inside the current page changes it only in memory; the tracks' initialisation below
    // reads it back from the device and would bring the cut records back.
    _storage.flush();
    _storage.superBlock().commit();
    _storage.initTracks();
}

void StorageCorrector::correctTimelineAfterMedia() {
    Timeline& timeline = _storage.timeline();
    if (timeline.isEmpty()) return;
    // Only the newest records can name what the interruption lost: walk back to the first one
    // whose record is there and cut after it.
    TrackIterator records(_storage, PageType::Timeline);
    TimelineElement entry;
    std::optional<uint64_t> keepUpTo;
    uint64_t newest = 0;
    const uint64_t bound = timeline.recordBound();
    bool any = false;
    for (uint64_t steps = 0; steps < bound && (steps == 0 ? records.last() : records.previous()); ++steps) {
        if (!records.read(entry)) break;
        if (!any) newest = entry.mediaID();
        any = true;
        if (namesRecordThatIsThere(entry)) {
            keepUpTo = entry.mediaID();
            break;
        }
    }
    if (!any) return;
    if (!keepUpTo) {
        report("timeline names no record that is left");
        TrackCorrector(_storage, [this](const char* text) { report(text); }).deleteTrack(PageType::Timeline);
        _storage.initTracks();
        return;
    }
    if (*keepUpTo == newest) return;
    TrackCorrector(_storage, [this](const char* text) { report(text); }).truncateAfter(timeline, *keepUpTo);
    _storage.initTracks();
}

void StorageCorrector::correctAfter() {
    TrackCorrector tracks(_storage, [this](const char* text) { report(text); });
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement newest;
    if (!timeline.last() || !timeline.read(newest)) {
        // With no timeline record the recording table indexes nothing that is there.
        if (_storage.trackRegistry().find(PageType::RecordingTable)) {
            tracks.deleteTrack(PageType::RecordingTable);
            _storage.initTracks();
        }
        return;
    }
    const uint64_t after = newest.mediaID();
    correctStopEntry(timeline.position());
    bool cut = false;
    for (Track* track :
         {static_cast<Track*>(&_storage.recordingTable()), static_cast<Track*>(&_storage.preEventTrack()),
          static_cast<Track*>(&_storage.dataIndexTrack())}) {
        Page* last = track->currentPage();
        if (track->isEmpty() || last == nullptr || last->itemCount() == 0 || last->lastItemID() <= after)
            continue;
        if (!cut) report(Text("truncate after %llu", wide(after)).text());
        cut = true;
        tracks.truncateAfter(*track, after);
    }
    if (cut) _storage.initTracks();
}

void StorageCorrector::correctStopEntry(const PagePosition& newest) {
    RecordingTable& table = _storage.recordingTable();
    Page* last = table.currentPage();
    if (table.isEmpty() || last == nullptr || last->pageNumber() == 0 || last->itemCount() == 0) return;
    RecordingTableElement entry;
    entry.read(last->buffer(), last->lastItemOffset());
    if (entry.mask().value() != 0) return;
    // A stop entry repeats the ID of the entry it closes, so no cut by ID reaches it, yet it names
    // the newest timeline record at the stop, which the timeline's cut may have taken.
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement named;
    if (timeline.seek(entry.timelinePos()) && timeline.read(named) && named.mediaID() >= entry.mediaID())
        return;
    report(Text("stop entry of item ID %llu names the timeline at (%u, %u)", wide(entry.mediaID()),
                newest.pageNumber(), newest.offset())
               .text());
    entry.setTimelinePos(newest);
    {
        MutexLock lock(last->mutex());
        entry.write(last->buffer(), last->lastItemOffset());
    }
    last->flushDirty();
}

void StorageCorrector::cutOverflowedFrame(Track& track) {
    Page* last = track.currentPage();
    if (track.isEmpty() || last == nullptr || last->pageNumber() == 0) return;
    TrackCorrector corrector(_storage, [this](const char* text) { report(text); });
    if (corrector.truncateLastOverflowedFrame(*last)) last->flushDirty();
}

void StorageCorrector::correctPreEvent() {
    cutOverflowedFrame(_storage.preEventTrack());
    // Also without pre-event frames: a media chain whose front moved leaves timeline records
    // that name freed pages.
    correctBefore();
}

void StorageCorrector::correctMedia() {
    cutOverflowedFrame(_storage.mediaTrack());
    // Also when the media track is gone: the timeline must not name what is not there.
    correctTimelineAfterMedia();
    correctAfter();
    correctRecordingTableFront();
}

void StorageCorrector::correctRecordingTableFront() {
    RecordingTable& table = _storage.recordingTable();
    StorageCorruptChecker checker(_storage);
    RecordingTableElement entry;
    std::optional<PagePosition> cutAt;
    // Each round cuts at least one entry, so the table's record bound ends it.
    const uint64_t bound = table.recordBound();
    for (uint64_t round = 0; round < bound && !table.isEmpty(); ++round) {
        TrackIterator entries(_storage, PageType::RecordingTable);
        if (!entries.first() || !entries.read(entry)) return;
        if (checker.namesTimelineRecord(entry)) return;
        const uint64_t first = entry.mediaID();
        // A stop entry shares its ID with the entry it closes: both go. When nothing newer
        // follows, or the cut before did not move the front (IDs out of order), the table goes.
        const bool nothingAfter = !entries.last() || !entries.read(entry) || entry.mediaID() <= first;
        if (nothingAfter || cutAt == entries.position() || first == UINT64_MAX) {
            report(
                Text("recording table entry of item ID %llu names no timeline record", wide(first)).text());
            TrackCorrector(_storage, [this](const char* text) {
                report(text);
            }).deleteTrack(PageType::RecordingTable);
            _storage.initTracks();
            return;
        }
        (void)entries.first();
        cutAt = entries.position();
        report(Text("recording table entry of item ID %llu names no timeline record: truncate before %llu",
                    wide(first), wide(first + 1))
                   .text());
        table.overwrite(first + 1);
        // The cut leaves the current page changed only in memory, which the tracks'
        // initialisation would read back from the device.
        _storage.flush();
        _storage.superBlock().commit();
        _storage.initTracks();
    }
}

void StorageCorrector::recover() {
    // Recovery lines carry their own prefix.
    StorageRecoverer(_storage, [this](const char* text) {
        _lines.emplace_back(text);
        _storage.log(text, LogLevel::Info, true);
    }).recover();
}

void StorageCorrector::restoreItemSizes() {
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        if (!PageRecords::isKnown(item.type())) continue;
        // Every kind read one by one has 64-byte records or record headers; the readers step by
        // the header's item size, so a damaged one would end every walk at its page.
        constexpr uint32_t RecordSize = 64;
        std::vector<uint32_t> wrong;
        ChainWalker walker(_storage, item, ChainWalker::Load::Header);
        while (walker.next()) {
            if (walker.page().itemSize() != RecordSize) wrong.push_back(walker.page().pageNumber());
        }
        for (const uint32_t number : wrong) {
            Page page(&_storage.superBlock(), &_storage.pageCache());
            page.load(number, false);
            report(Text("%s page %u: item size %u restored to %u",
                        StorageFault::typeText(item.type()).c_str(), number, page.itemSize(), RecordSize)
                       .text());
            {
                MutexLock lock(page.mutex());
                page.setItemSize(RecordSize);
            }
            page.flushDirty();
            page.release();
        }
    }
}

void StorageCorrector::forgetPagesOutsideTrackList() {
    if (_storage.superBlock().trackCount() != 0) return;
    if (!StorageCorruptChecker(_storage).findRecordsOutsideTrackList()) return;
    // The correction emptied the track list, but the pages it gave up still hold records: under
    // this format's stamp they would read as a lost track list. A new stamp makes them pages of
    // another format, which a writer reuses from page 1 on.
    report("no track is left: the storage's pages get a new stamp");
    _storage.superBlock().renewChecksum();
    _storage.superBlock().commit();
}

void StorageCorrector::freeUnchainedPages() {
    SuperBlock& superBlock = _storage.superBlock();
    // A chain whose front was found from its tail leaves the pages of the old front in no chain,
    // and the links that led to them are gone, so no chain correction gives them back. An open
    // takes every page of the file as used, so they would stay lost for good, and a recovery
    // short of room would drop recorded frames while they lie idle.
    std::unordered_set<uint32_t> chained;
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        ChainWalker walker(_storage, item, ChainWalker::Load::Header);
        while (walker.next()) chained.insert(walker.page().pageNumber());
        // Only a whole walk says which pages are idle; pages written since the last commit may
        // follow a pre-event chain's listed end.
        if (walker.fault() || walker.endedBeforeUnlistedPages()) return;
    }
    IFreePageAllocator& allocator = _storage.freePageAllocator();
    uint32_t freed = 0;
    // Pages that start past the end of the file were never written and are the allocator's to
    // grow into; the page count itself may be damaged and huge.
    const uint64_t firstOffset = superBlock.pageOffset(1);
    const uint64_t inFile = _storage.deviceSize() < firstOffset || superBlock.pageSize() == 0
                                ? 0
                                : (_storage.deviceSize() - firstOffset) / superBlock.pageSize() + 1;
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(superBlock.pageCount(), inFile));
    for (uint32_t page = 1; page <= last; ++page) {
        if (chained.contains(page) || allocator.isFree(page)) continue;
        allocator.free(page);
        ++freed;
    }
    if (freed == 0) return;
    allocator.commit();
    report(Text("%u pages that no chain holds are free again", freed).text());
}

void StorageCorrector::correctByteOrder() {
    SuperBlock& superBlock = _storage.superBlock();
    const std::vector<TrackListItem> items = _storage.trackRegistry().items();
    if (items.empty()) return;
    Page page(&superBlock, &_storage.pageCache());
    try {
        page.loadHeader(items.front().firstPage(), true);
    } catch (const Exception&) {
        return;
    }
    // The super block's own stamp read back swapped from a page that carries it: a random 32-bit
    // stamp does not match by chance, the endian marker was damaged.
    if (page.superChecksum() == superBlock.checksum() ||
        __builtin_bswap32(page.superChecksum()) != superBlock.checksum()) {
        return;
    }
    page.release();
    const uint32_t other = superBlock.pageByteOrder() == ByteOrder::LittleEndian ? ByteOrder::BigEndian
                                                                                 : ByteOrder::LittleEndian;
    report(Text("pages read in the other byte order than the endian marker says: marker set to %s endian",
                other == ByteOrder::LittleEndian ? "little" : "big")
               .text());
    _storage.pageCache().clear();
    superBlock.setPageByteOrder(other);
    superBlock.commit();
}

bool StorageCorrector::run(bool full) {
    try {
        correctByteOrder();
    } catch (const Exception& e) {
        report((std::string("Correction Exception ") + e.message()).c_str());
        return false;
    }
    // Records that no track list entry names cannot be put back in their chains here; writing
    // into the storage would overwrite them.
    if (std::optional<StorageFault> lost = StorageCorruptChecker(_storage).findRecordsOutsideTrackList()) {
        report(lost->text().c_str());
        return false;
    }
    try {
        if (_storage.isAbleTo(VorlanAbility::Journaling)) _storage.transactionHandler().rollback();
        if (hasNoRecording()) {
            bool deleted = false;
            auto reporter = [this](const char* text) { report(text); };
            TrackCorrector tracks(_storage, reporter);
            for (const TrackListItem& item : _storage.trackRegistry().items()) {
                if (!isDataTrack(item.type())) continue;
                tracks.deleteTrack(item.type());
                deleted = true;
            }
            forgetPagesOutsideTrackList();
            freeUnchainedPages();
            if (deleted) report("empty");
            // The tracks that stay (log, info, free pages) must still hold up to the check.
            LastPageCorrector last(_storage, reporter);
            for (const TrackListItem& item : _storage.trackRegistry().items()) {
                if (!last.correct(item)) tracks.deleteTrack(item.type());
            }
            forgetPagesOutsideTrackList();
            _storage.initTracks();
            return true;
        }
        {
            AssertionsEnabledScope assertions;
            correctChains();
            restoreItemSizes();
            _storage.initTracks();
            collectChainPages();
            correctPreEvent();
            correctMedia();
            forgetPagesOutsideTrackList();
            freeUnchainedPages();
        }
    } catch (const VorlanException& e) {
        report((std::string("Correction VorlanException ") + e.message()).c_str());
        return false;
    } catch (const Exception& e) {
        report((std::string("Correction Exception ") + e.message()).c_str());
        return false;
    } catch (...) {
        report("Correction unknownException");
        return false;
    }
    if (!full) return true;
    // A failed recovery leaves indexes that are short, not wrong: open goes on.
    try {
        recover();
    } catch (const Exception& e) {
        report((std::string("[RECOVERY] exception: ") + e.message()).c_str());
    } catch (const std::exception& e) {
        report((std::string("[RECOVERY] exception: ") + e.what()).c_str());
    }
    return true;
}

void StorageCorrector::collectChainPages() {
    _chainPages.clear();
    for (const PageType& type : {PageType::Media, PageType::PreEvent, PageType::TextIn, PageType::Data}) {
        const std::optional<TrackListItem> item = _storage.trackRegistry().find(type);
        if (!item) continue;
        ChainWalker walker(_storage, *item, ChainWalker::Load::Header);
        while (walker.next()) _chainPages.insert(walker.page().pageNumber());
    }
}

bool StorageCorrector::inChain(uint32_t pageNumber) const {
    return _chainPages.contains(pageNumber);
}

}  // namespace vorlan

#include "vorlan/Storage.h"

#include <algorithm>
#include <exception>

#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "platform/IFileSystem.h"
#include "platform/SystemClock.h"
#include "vorlan/File.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/IStorageListener.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/pager/Page.h"
#include "vorlan/playback/ResultSet.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/NullOverwritePreparer.h"
#include "vorlan/transaction/ITransactionHandler.h"
#include "vorlan/transaction/PageFlushTransaction.h"
#include "vorlan/util/StorageCorrector.h"
#include "vorlan/util/StorageCorruptChecker.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/StorageMigrator.h"

namespace vorlan {
namespace {

// True when there was nothing to close or the close succeeded.
bool closeHandle(IFileSystem& fileSystem, int handle) {
    return handle < 0 || fileSystem.close(handle) == 0;
}

// The smallest device that holds a super block and a page: format refuses anything less.
constexpr uint64_t FormatOverhead = 8192;

}  // namespace

Storage::Storage(IFileSystem& fileSystem) : _fileSystem(fileSystem), _wallClock(&SystemClock::instance()) {
    _pageCache.setMonitor(this);
}

Storage::~Storage() {
    _pageCache.setMonitor(nullptr);
    // The writer threads write through the handles.
    stopQueuedWrites();
    closeDevicePair();
}

// --- Listeners and the page cache monitor ---

void Storage::pageFlushStarted(Page* page, bool headerOnly) {
    MutexLock lock(_mutex);
    for (IStorageListener* listener : _listeners) listener->pageFlushStarted(*this, page, headerOnly);
}

void Storage::pageFlushed(Page* page, bool headerOnly) {
    MutexLock lock(_mutex);
    for (IStorageListener* listener : _listeners) listener->pageFlushed(*this, page, headerOnly);
}

void Storage::addListener(IStorageListener* listener) {
    MutexLock lock(_mutex);
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void Storage::removeListener(IStorageListener* listener) {
    MutexLock lock(_mutex);
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
}

void Storage::notifyTrackDeleted(const PageType& type) {
    MutexLock lock(_mutex);
    for (IStorageListener* listener : _listeners) listener->trackDeleted(*this, type);
}

// --- Tracks ---
// The tracks take their places here as they join the storage, in this order: timeline,
// recording table, media, pre-event, event, text-in, data, data index, log, info, bad.

bool Storage::closeTracks(bool flush) {
    MutexLock lock(_mutex);
    _tracksInitialised = false;
    bool result = _timeline.close(flush);
    result = _recordingTable.close(flush) && result;
    result = _mediaTrack.close(flush) && result;
    result = _preEventTrack.close(flush) && result;
    result = _eventTrack.close(flush) && result;
    result = _textInTrack.close(flush) && result;
    result = _dataTrack.close(flush) && result;
    result = _dataIndexTrack.close(flush) && result;
    result = _logTrack.close(flush) && result;
    result = _infoTrack.close(flush) && result;
    result = _badTrack.close(flush) && result;
    return result;
}

void Storage::initTracks() {
    MutexLock lock(_mutex);
    _trackRegistry.load(_superBlock);
    // What a track's pages make its initialisation raise names the track and the page, so that
    // an open that fails on it says where the storage is damaged.
    auto init = [this](Track& track, const PageType& type) {
        const uint32_t page = _superBlock.lastPageNumber(type);
        try {
            track.init(this, true, page);
        } catch (const SystemException&) {
            throw;
        } catch (const VorlanException& e) {
            if (e.detail()[0] != '\0' || e.code() == VorlanError::BadPageFull) throw;
            THROW_VORLAN_DETAIL(
                e.code(),
                StorageFault({type, page, std::string("cannot be read: ") + e.message()}).text().c_str());
        } catch (const Exception& e) {
            THROW_VORLAN_DETAIL(
                VorlanError::StorageCorrupted,
                StorageFault({type, page, std::string("cannot be read: ") + e.message()}).text().c_str());
        }
    };
    init(_timeline, PageType::Timeline);
    init(_recordingTable, PageType::RecordingTable);
    init(_mediaTrack, PageType::Media);
    // After the recording table: the event calendar is built from its dates.
    init(_eventTrack, PageType::Event);
    init(_preEventTrack, PageType::PreEvent);
    init(_infoTrack, PageType::Info);
    init(_textInTrack, PageType::TextIn);
    init(_badTrack, PageType::Bad);
    init(_dataTrack, PageType::Data);
    init(_dataIndexTrack, PageType::DataIndex);
    // Data recorded after the index's last flush (a close without flushing) is indexed again.
    if (_writeHandle >= 0) _dataIndexTrack.catchUp(_dataTrack);
    // At its page when it has one; a storage without one gets it with its first message.
    init(_logTrack, PageType::Log);
    _tracksInitialised = true;
    writePendingLog();
    if (_superBlock.freePageNumber() != 0) {
        for (IStorageListener* listener : _listeners) listener->usage(*this, freePageCount(), pageCount());
    }
}

void Storage::overwrite(uint64_t before) {
    _mediaTrack.overwrite(before);
    _preEventTrack.overwrite(before);
    _recordingTable.overwrite(before);
    _eventTrack.overwrite(before);
    _textInTrack.overwrite(before);
    _dataTrack.overwrite(before);
    _dataIndexTrack.overwrite(before);
    _dataIndexTrack.afterDataCut(_dataTrack, before);
}

void Storage::clearTracks() {
    _timeline.clear();
    _recordingTable.clear();
    _mediaTrack.clear();
    _preEventTrack.clear();
    _eventTrack.clear();
    _textInTrack.clear();
    _dataTrack.clear();
    _dataIndexTrack.clear();
}

IOverwritePreparer* Storage::overwritePreparer() {
    return new NullOverwritePreparer();
}

void Storage::writeMedia(PagePosition& out, MediaElement& record) {
    MutexLock lock(_mutex);
    record.setMediaID(nextItemID());
    _mediaTrack.write(out, record);
}

void Storage::writeTimeline(PagePosition& out, const TimelineLinkedElement& record, const PagePosition& at) {
    MutexLock lock(_mutex);
    _timeline.write(out, record, at, _timelineScratch);
    // The recording table indexes video only.
    if (!out.isNull() && _timelineScratch.mediaType() == 0) _recordingTable.update(_timelineScratch, out);
    checkClock();
}

void Storage::writePreEvent(PagePosition& out, MediaElement& record) {
    MutexLock lock(_mutex);
    record.setMediaID(nextItemID());
    _preEventTrack.write(out, record);
}

void Storage::keepPreEvent(const MediaElement& record, const PagePosition& at) {
    MutexLock lock(_mutex);
    _preEventTrack.keep(record, at);
}

void Storage::dropPreEvent(const MediaElement& record, const PagePosition& at) {
    MutexLock lock(_mutex);
    _preEventTrack.drop(record, at);
}

void Storage::writeTextIn(PagePosition& out, TextInElement& record) {
    MutexLock lock(_mutex);
    record.setMediaID(nextItemID());
    record.setSectionID(currentSectionID());
    _textInTrack.write(out, record);
}

void Storage::writeData(PagePosition& out, DataElement& record) {
    MutexLock lock(_mutex);
    if (_dataTrack.hasLast() && record.dateTime() < _dataTrack.lastDateTime()) {
        const uint32_t current = currentSectionID();
        if (current > _dataTrack.lastSectionID()) {
            trace("section ID updated already at RecordingTable\n");
        } else {
            _recordingTable.newSection(current + 1);
        }
    }
    record.setMediaID(nextItemID());
    record.setSectionID(currentSectionID());
    _dataTrack.write(out, record);
    _dataIndexTrack.update(record, out);
}

void Storage::writeEvent(EventElement& record, bool flush) {
    MutexLock lock(_mutex);
    record.setSectionID(currentSectionID());
    PagePosition at;
    _eventTrack.write(at, record);
    if (flush) {
        _eventTrack.flush();
        awaitWrites();
    }
}

void Storage::writeInfo(const std::string& key, const std::string& value, bool flush) {
    MutexLock lock(_mutex);
    if (_writeHandle < 0 || !_tracksInitialised) THROW_VORLAN(VorlanError::WriteError);
    if (!_trackRegistry.hasTrack(PageType::Info) && freePageCount() == 0) {
        trace("CAN'T WRITE INFO: there is no page to write.\n");
        return;
    }
    const uint32_t pageBefore = _infoTrack.currentPage()->pageNumber();
    _infoTrack.set(key, value);
    // A page the track list names must be on the device before any commit of the super block
    // (another track's new page commits it) can name it.
    if (flush || _infoTrack.currentPage()->pageNumber() != pageBefore) {
        _infoTrack.flush();
        awaitWrites();
    }
}

std::optional<std::string> Storage::info(const std::string& key) {
    return _infoTrack.value(key);
}

std::map<std::string, std::string> Storage::infoMap() {
    return _infoTrack.map();
}

std::vector<LogTrack::Message> Storage::logMessages() {
    MutexLock lock(_mutex);
    return _logTrack.messages();
}

bool Storage::hasSpaceFor(const MediaElement& frame, uint32_t indexRecords, bool toPreEvent) {
    MutexLock lock(_mutex);
    if (_allocator == nullptr) return false;
    // A video frame can close the pending entry and write a stop entry after a gap; the stop
    // that follows a refusal writes up to two more. Those must never need a page the storage
    // can only get by overwriting.
    constexpr uint32_t TableEntriesReserved = 4;
    const uint32_t records = std::max<uint32_t>(indexRecords, 1);
    uint64_t own = 0;
    switch (frame.mediaType()) {
        case MediaType::TextIn:
            // With the stop record that a clock set back adds.
            own = _textInTrack.pagesNeededFor(2 * TextInElement::Size, 0);
            break;
        case MediaType::Data:
            own = uint64_t{_dataTrack.pagesNeededFor(DataElement::Size, 0)} +
                  _dataIndexTrack.pagesNeededFor(DataIndexElement::Size, 0);
            break;
        default: {
            const Track& track = toPreEvent ? static_cast<const Track&>(_preEventTrack) : _mediaTrack;
            own = track.pagesNeededFor(frame.headerSize(), frame.payloadSize());
        }
    }
    const uint64_t needed =
        own + _timeline.pagesNeededFor(records * TimelineElement::Size, 0) +
        _recordingTable.pagesNeededFor((TableEntriesReserved + records - 1) * RecordingTableElement::Size, 0);
    return _allocator->freePageCount() >= needed && reserveSpace(static_cast<uint32_t>(needed));
}

bool Storage::reserveSpace(uint32_t) {
    return true;
}

void Storage::stop() {
    MutexLock lock(_mutex);
    _recordingTable.stop();
}

uint32_t Storage::currentSectionID() {
    MutexLock lock(_mutex);
    return std::max(_recordingTable.currentSectionID(), _dataIndexTrack.lastSectionID());
}

std::vector<TextInElement> Storage::textInElements(uint32_t sectionID, const Interval& interval,
                                                   size_t limit) {
    if (!isOpen()) return {};
    return _textInTrack.elements(sectionID, interval, limit);
}

std::vector<DataElement> Storage::dataElements(uint32_t sectionID, const Interval& interval, size_t limit) {
    if (!isOpen()) return {};
    const std::optional<DataSection> section = _dataIndexTrack.section(sectionID);
    // The oldest indexed section may begin before its first indexed record: from the track's start.
    const bool fromStart = !section || _dataIndexTrack.isOldestSection(sectionID);
    return _dataTrack.elements(sectionID, interval, fromStart ? PagePosition() : section->first, limit);
}

std::unique_ptr<ResultSet> Storage::newResultSet() {
    return std::make_unique<ResultSet>();
}

uint32_t Storage::preparerParameter() {
    return MediaTrack::PreparerParameter;
}

std::vector<RecordingDataSection> Storage::recordingSections() {
    if (!isValid()) return {};
    return _recordingTable.sections();
}

std::optional<RecordingSection> Storage::recordingSection(uint32_t sectionID) {
    if (!isValid()) return std::nullopt;
    return _recordingTable.recordingSectionBySectionID(sectionID);
}

bool Storage::firstRecordingEntryAfter(uint64_t after, uint32_t sectionID, uint32_t channels,
                                       const Interval& query, RecordingTableElement& out, bool nonStopOnly) {
    return isValid() && _recordingTable.firstEntryAfter(after, sectionID, channels, query, out, nonStopOnly);
}

bool Storage::lastRecordingEntryBefore(uint64_t before, uint32_t sectionID, uint32_t channels,
                                       const Interval& query, RecordingTableElement& out, bool nonStopOnly) {
    return isValid() && _recordingTable.lastEntryBefore(before, sectionID, channels, query, out, nonStopOnly);
}

bool Storage::findTimelinePosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                                   PagePosition& out) {
    out = PagePosition();
    return isValid() && _recordingTable.findTimelinePosition(sectionID, channels, query, out);
}

bool Storage::findEndPosition(uint32_t sectionID, uint32_t channels, const Interval& query, PagePosition& out,
                              bool& beyond) {
    out = PagePosition();
    beyond = false;
    return isValid() && _recordingTable.findEndPosition(sectionID, channels, query, out, beyond);
}

bool Storage::readMedia(const TimelineElement& indexed, MediaElement& header, std::vector<uint8_t>& payload) {
    payload.clear();
    if (!isValid()) return false;
    MediaTrackIterator media(*this);
    if (!media.seek(indexed.mediaPosition()) || !media.read(header)) return false;
    // A reused page may hold another frame at the same place.
    if (header.mediaID() != indexed.mediaID()) return false;
    return media.readPayload(header, payload);
}

void Storage::events(const EventQuery& query, uint32_t sectionID, std::vector<EventElement>& results,
                     bool continued, bool& limitReached) {
    limitReached = false;
    if (!isValid()) return;
    _eventTrack.elements(query, sectionID, results, continued, limitReached);
}

std::map<Date, uint64_t> Storage::eventCalendar() {
    if (!isValid()) return {};
    return _eventTrack.calendar();
}

std::vector<TextInSection> Storage::textInSections() {
    if (!isValid()) return {};
    return _textInTrack.sections();
}

std::vector<DataSection> Storage::dataSections() {
    if (!isValid()) return {};
    return _dataIndexTrack.sections();
}

PagePosition Storage::lastTimelinePosition(uint16_t mediaType, uint32_t channel) {
    if (!isValid()) return PagePosition();
    return _timeline.lastPosition(mediaType, channel);
}

uint64_t Storage::firstTimelineMediaID() {
    if (!isValid()) return 0;
    return _timeline.firstMediaID();
}

void Storage::recordingSectionChanged(uint32_t sectionID) {
    MutexLock lock(_mutex);
    FormatableBuffer<256> line("Storage::recordingSectionChanged(): %u", sectionID);
    log(line.text(), LogLevel::Info, true);
    _mediaTrack.flush();
    _timeline.flush();
    awaitWrites();
    for (IStorageListener* listener : _listeners) listener->recordingSectionChanged(*this, sectionID);
}

// --- Open, format, close ---

bool Storage::open(const std::string& path) {
    return open(path, false, StorageOpenParameter::Recover);
}

bool Storage::open(const std::string& path, bool singleHandle) {
    return open(path, singleHandle, StorageOpenParameter::Recover);
}

bool Storage::open(const std::string& path, bool singleHandle, int32_t parameter) {
    return openWith(path, singleHandle, parameter, false);
}

bool Storage::openReadOnly(const std::string& path) {
    // Without a write handle nothing can reach the device: the upgrades are skipped, the check
    // cannot repair, and close finds nothing to flush through.
    return openWith(path, false, StorageOpenParameter::Check, true);
}

bool Storage::openWith(const std::string& path, bool singleHandle, int32_t parameter, bool readOnly) {
    MutexLock lock(_mutex);
    close(true);
    _openFailure.clear();
    if (!openDevicePair(path, singleHandle, readOnly)) return false;
    try {
        return openLocked(path, singleHandle, parameter);
    } catch (...) {
        closeTracks(false);
        if (_allocator != nullptr) _allocator->release();
        if (_transactionHandler != nullptr) _transactionHandler->release();
        _superBlock.reset();
        closeDevicePair();
        throw;
    }
}

bool Storage::openLocked(const std::string& path, bool, int32_t parameter) {
    _deviceSize = File::size(_readHandle, _fileSystem);
    _allocator = &freePageAllocator();
    _transactionHandler = &transactionHandler();

    // A file cut inside its super block would read as zeros past its end: an empty storage.
    if (_deviceSize < baseOffset() + SuperBlock::Size) {
        _openFailure = "the file is " + std::to_string(_deviceSize) + " bytes, shorter than its " +
                       std::to_string(SuperBlock::Size) + "-byte super block: it is truncated";
        return false;
    }
    // Without a write handle the super block's own writes go through the read handle.
    _superBlock.load(_readHandle, _writeHandle >= 0 ? _writeHandle : _readHandle, baseOffset(),
                     static_cast<uint32_t>(ioMinBlockSize()));
    if (!_superBlock.isValid()) {
        _openFailure = "not a storage: " + _superBlock.invalidReason();
        return false;
    }

    _trackRegistry.load(_superBlock);
    _currentRepositoryID = _superBlock.repositoryID();
    dumpInformation();
    _allocator->init(*this);
    _transactionHandler->init(*this);
    FormatableBuffer<256> line("[OPEN] %s time_stamp_basis = %u", path.c_str(), _superBlock.timeStampBasis());
    log(line.text());

    // A check-only open leaves a storage that fails its check exactly as it found it: the
    // upgrades run only on a storage that passed, or one that is being repaired anyway.
    const bool correcting = _writeHandle >= 0 && (parameter == StorageOpenParameter::Correct ||
                                                  parameter == StorageOpenParameter::Recover);
    _correctionLines.clear();
    bool healthy = false;
    bool timeSetUp = false;
    try {
        if (correcting) {
            runUpgrades();
            // Recovery writes timeline records: their pages take the running time stamp, and
            // nothing written may take an ID that some track already holds.
            _itemIDCounter = StorageCorruptChecker(*this).nextItemID();
            setUpOpenTime();
            timeSetUp = true;
            StorageCorrector corrector(*this);
            healthy = corrector.run(parameter == StorageOpenParameter::Recover);
            _correctionLines = corrector.lines();
            if (!healthy) {
                _openFailure = _correctionLines.empty() ? std::string("the correction failed")
                                                        : "the correction failed: " + _correctionLines.back();
            }
        } else {
            StorageCorruptChecker checker(*this);
            healthy = checker.check();
            if (!healthy && checker.fault()) _openFailure = checker.fault()->text();
            if (healthy && _writeHandle >= 0) runUpgrades();
        }
    } catch (const Exception& e) {
        _errorCode = e.code();
        healthy = false;
        _openFailure = std::string(e.name()) + ": " + e.message();
    }
    if (!healthy) {
        closeTracks(false);
        _corrupted = true;
        log("[OPEN FAIL] corrupted");
        _superBlock.reset();
        return false;
    }

    // Recovery may have grown the file.
    if (correcting) _deviceSize = File::size(_readHandle, _fileSystem);
    _itemIDCounter = std::max(_itemIDCounter, StorageCorruptChecker(*this).nextItemID());
    try {
        initTracks();
    } catch (const VorlanException& e) {
        // A full bad page is the one damage that open reports by raising.
        if (e.code() == VorlanError::BadPageFull) throw;
        _openFailure = e.detail()[0] != '\0' ? e.detail() : e.message();
        closeTracks(false);
        _corrupted = true;
        log("[OPEN FAIL] corrupted");
        _superBlock.reset();
        return false;
    }
    _timeChanged = false;
    _corrupted = false;
    _errorCode = 0;
    if (!timeSetUp) setUpOpenTime();
    // What open read is what a power cut would leave.
    _durableTrackListEmpty = _superBlock.trackCount() == 0;
    startQueuedWrites();
    return true;
}

void Storage::runUpgrades() {
    const uint32_t version = _superBlock.version();
    StorageMigrator::migrateAll(*this);
    // The upgrade changed the track list too, which the header writes of later flushes do not
    // cover: the whole block goes out now.
    if (_superBlock.version() != version) _superBlock.commit();
}

std::vector<std::string> Storage::correctionLines() {
    MutexLock lock(_mutex);
    return _correctionLines;
}

std::string Storage::openFailure() {
    MutexLock lock(_mutex);
    return _openFailure;
}

void Storage::format(const FormatParameters& parameters) {
    MutexLock lock(_mutex);
    for (IStorageListener* listener : _listeners) listener->formatStarted(*this);
    try {
        if (parameters.pageSize == 0 || parameters.pageSize % 4096 != 0 ||
            parameters.pageSize > SuperBlock::MaxPageSize) {
            THROW_VORLAN(VorlanError::InvalidStorage);
        }
        // Nothing cached from before may survive: the new format may have another page size, and
        // its pages reuse the numbers of pages that no longer mean anything. Nor may log lines
        // of the device's earlier storage. Writes of the earlier format still queued go first; what
        // failed of them belonged to the recording the format replaces.
        closeTracks(false);
        stopQueuedWrites();
        _pageCache.clear();
        _pendingLog.clear();
        _superBlock.load(_readHandle, _writeHandle >= 0 ? _writeHandle : _readHandle, baseOffset(),
                         static_cast<uint32_t>(ioMinBlockSize()));
        uint64_t itemIDBase = 1;
        if (_superBlock.isValid()) {
            // Item IDs keep running across formats of a device. A storage object that never
            // opened this device starts its counter at 1, so the device's own record of its IDs
            // counts too: otherwise the new format would hand out IDs the old one used.
            itemIDBase = std::max(_itemIDCounter, StorageCorruptChecker(*this).nextItemID());
            _itemIDCounter = itemIDBase + 1;
        }
        const uint64_t deviceBytes = size();
        const uint64_t pages =
            deviceBytes > FormatOverhead ? (deviceBytes - FormatOverhead) / parameters.pageSize : 0;
        _superBlock.format(parameters, static_cast<uint32_t>(std::min<uint64_t>(pages, UINT32_MAX)),
                           itemIDBase, clock());

        _allocator = &freePageAllocator();
        _transactionHandler = &transactionHandler();
        _allocator->formatHook(*this);
        _transactionHandler->init(*this);
        _trackRegistry.load(_superBlock);
        _superBlock.commit();
        // The old format's super block must not come back after a power cut.
        syncCommittedSuperBlock();
        _currentRepositoryID = parameters.repositoryID;

        FormatableBuffer<32> type;
        parameters.recorderType.toString(type);
        FormatableBuffer<17> id;
        parameters.repositoryID.toString(id);
        FormatableBuffer<256> line("[FORMAT-%s] id: %s, page_size: %u, desc: %s", type.text(), id.text(),
                                   parameters.pageSize, parameters.description.c_str());
        log(line.text());

        closeTracks(false);
        initTracks();
        // After initTracks, which readies the info track. Written and named in the super block
        // now: what the creator chose survives a close without flushing.
        for (const auto& [key, value] : parameters.info) writeInfo(key, value, false);
        if (!parameters.info.empty()) {
            _infoTrack.flush();
            _superBlock.commit();
        }
        _timeChanged = false;
        _corrupted = false;
        _errorCode = 0;
        setUpOpenTime();
        startQueuedWrites();
    } catch (...) {
        stopQueuedWrites();
        _corrupted = true;
        _superBlock.reset();
        closeTracks(false);
        for (IStorageListener* listener : _listeners) listener->formatEnded(*this);
        throw;
    }
    for (IStorageListener* listener : _listeners) listener->formatEnded(*this);
}

bool Storage::close(bool flush) {
    MutexLock lock(_mutex);
    if (_readHandle < 0) return true;

    bool flushing = false;
    // A storage open read-only has nothing to write back.
    if (flush && _writeHandle >= 0) {
        try {
            flushing = _superBlock.isValid() && File::exists(_path, _fileSystem);
        } catch (...) {
            flushing = false;
        }
    }
    bool result = true;
    if (flushing) {
        // Room for a whole path: the line is kept in the storage's own log.
        FormatableBuffer<256> line("[%s, CLOSE] flush = %s", _path.c_str(), "true");
        log(line.text());
        try {
            flushAll();
        } catch (const Exception&) {
            result = false;
            flushing = false;
        }
    }
    if (_allocator != nullptr) _allocator->release();
    if (_transactionHandler != nullptr) _transactionHandler->release();
    try {
        result = closeTracks(flushing) && result;
    } catch (const Exception&) {
        result = false;
    }
    // A write that failed after the flush (or without one) is a close that failed.
    result = stopQueuedWrites() && result;
    _pageCache.clear();
    _superBlock.reset();
    _trackRegistry.clear();
    _pendingLog.clear();
    _timeChanged = false;
    _corrupted = true;
    _errorCode = 0;
    return closeDevicePair() && result;
}

bool Storage::isCorrupted() {
    MutexLock lock(_mutex);
    return _corrupted;
}

int32_t Storage::lastOpenError() {
    MutexLock lock(_mutex);
    return _errorCode;
}

// --- Pages ---

uint32_t Storage::allocatePage(const PageType&) {
    MutexLock lock(_mutex);
    if (_allocator == nullptr) return 0;  // neither opened nor formatted
    // The retention limit is -1 (none) in this system, so only a full storage makes room.
    if (_allocator->freePageCount() == 0) overwriteOldest();
    const uint32_t page = _allocator->allocate();
    for (IStorageListener* listener : _listeners) listener->usage(*this, freePageCount(), pageCount());
    return page;
}

void Storage::flushPage(Page* page) {
    MutexLock lock(_mutex);
    if (_allocator == nullptr) THROW_VORLAN(VorlanError::InvalidStorage);  // neither opened nor formatted
    try {
        // A queued write that failed is this page write's failure too: the page may have to
        // follow it.
        if (_writeQueue) _writeQueue->check();
        if (_timeChanged) writeBootTime();
        if (page->type() == PageType::Timeline) {
            // The recording table points into the timeline and the timeline into the text-in and
            // data tracks: they reach the device with it. Kept pre-event frames that the page
            // indexes become permanent.
            _recordingTable.flush();
            _preEventTrack.commit(page->lastItemID());
            _textInTrack.flush();
            _dataTrack.flush();
            _dataIndexTrack.flush();
            dumpTrackList();
            _allocator->dump();
        } else if (page->type() == PageType::PreEvent) {
            page->flush();
            return;
        }
        if (_allocator->consumable(page->pageNumber())) {
            PageFlushTransaction transaction(*this, page);
            transaction.commit();
        } else {
            page->flushDirty();
        }
    } catch (const SystemException& e) {
        if (!onFlushError(page, e)) {
            throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, e.code());
        }
    }
}

bool Storage::onFlushError(Page*, const Exception&) {
    return false;
}

void Storage::flush() {
    MutexLock lock(_mutex);
    // Every track but the log and bad tracks; the pre-event track first, since its pages are
    // written without a transaction and every commit of the others names its page being written
    // as the chain's end. The frames go before the timeline that indexes them, so that a flushed
    // timeline record never names a frame that is not on the device.
    _preEventTrack.flush();
    _mediaTrack.flush();
    _timeline.flush();
    _recordingTable.flush();
    _eventTrack.flush();
    _textInTrack.flush();
    _dataTrack.flush();
    _dataIndexTrack.flush();
    _infoTrack.flush();
    if (_timeChanged) writeBootTime();
    // The pages must be on the device before the super block that names them, and the super
    // block before the flush counts as done: a power cut may otherwise keep any of them and
    // lose the others (see doc/durability.md). A sync makes durable only writes that completed.
    awaitWrites();
    syncDevice();
    // The whole block, not only its header: a file storage keeps no journal, and the track list
    // changes of chains that grew into reused pages reach the device nowhere else.
    _superBlock.commit();
    syncCommittedSuperBlock();
}

void Storage::syncCommittedSuperBlock() {
    MutexLock lock(_mutex);
    awaitWrites();
    syncDevice();
    _durableTrackListEmpty = _superBlock.trackCount() == 0;
}

bool Storage::isDurableTrackListEmpty() {
    MutexLock lock(_mutex);
    return _durableTrackListEmpty;
}

void Storage::syncDevice() {}

void Storage::awaitWrites() {
    MutexLock lock(_mutex);
    if (_writeQueue) _writeQueue->drain();
}

void Storage::startQueuedWrites() {
    if (_writeHandle < 0 || _writeQueue) return;
    _writeQueue = std::make_unique<AIOWriteQueue>(_fileSystem);
    _superBlock.setWriteQueue(_writeQueue.get());
}

bool Storage::stopQueuedWrites() {
    if (!_writeQueue) return true;
    bool completed = true;
    try {
        _writeQueue->drain();
    } catch (const Exception& e) {
        trace("Storage: a queued write failed: %s\n", e.message());
        completed = false;
    }
    _superBlock.setWriteQueue(nullptr);
    _writeQueue.reset();
    return completed;
}

void Storage::flushAll() {
    MutexLock lock(_mutex);
    // The newest second of recording is only pending in the recording table until now, and the
    // run of data being recorded only in the data index.
    _recordingTable.stop();
    _dataIndexTrack.writePending();
    flush();
    checkClock();
}

void Storage::overwriteOldest() {
    MutexLock lock(_mutex);
    if (_allocator == nullptr) return;
    const uint64_t started = clock().tickCount();
    const uint32_t freeBefore = _allocator->freePageCount();
    // With a timeline of more than one page its first page goes and the other tracks are cut
    // before the first record the new first page indexes; otherwise the whole recording goes.
    const std::optional<TrackListItem> timeline = _trackRegistry.find(PageType::Timeline);
    if (timeline && timeline->firstPage() != timeline->lastPage()) {
        _timeline.removeFirstPage();
        overwrite(_timeline.firstMediaID());
    } else {
        clearTracks();
    }
    _allocator->afterOverwrite();
    // The freed pages are reused only once the super block naming the new first pages and the
    // headers that cut the old ones off are on the device.
    awaitWrites();
    const uint32_t freeAfter = _allocator->freePageCount();
    trace("OVERWRITE: %u pages removed (%u msec)\n", freeAfter > freeBefore ? freeAfter - freeBefore : 0,
          static_cast<unsigned>(clock().tickCount() - started));
}

// --- Item IDs, time stamp and clock ---

uint64_t Storage::nextItemID() {
    MutexLock lock(_mutex);
    return _itemIDCounter++;
}

uint64_t Storage::itemIDCounter() {
    MutexLock lock(_mutex);
    return _itemIDCounter;
}

uint64_t Storage::lastItemID() {
    MutexLock lock(_mutex);
    return _itemIDCounter - 1;
}

uint32_t Storage::timeStamp() {
    MutexLock lock(_mutex);
    return _timeStamp;
}

void Storage::setClock(IClock* clock) {
    MutexLock lock(_mutex);
    _wallClock = clock != nullptr ? clock : &SystemClock::instance();
}

IClock& Storage::clock() {
    return *_wallClock;
}

void Storage::setUpOpenTime() {
    if (!_superBlock.magicMatches() || _superBlock.version() < 2) return;
    const DateTime now = clock().nowUtc();
    const DateTime bootTime = _superBlock.bootTime();
    uint32_t stamp = _superBlock.timeStampBasis();
    // A boot time that names no real time (unset, or fields out of range) cannot say how long
    // the storage was away; the basis then stands.
    if (bootTime < now && bootTime.toEpochSeconds() >= 0) {
        const int32_t difference = now.secondsSince(bootTime);
        stamp += static_cast<uint32_t>(difference);
        FormatableBuffer<256> line("[OPEN] diff_time_stamp = %d", difference);
        log(line.text());
    } else {
        FormatableBuffer<256> line("[OPEN] boot_time (");
        line.append(bootTime);
        line.append(") >= current_time (");
        line.append(now);
        line.append(")");
        log(line.text());
    }
    _superBlock.setBootTime(now, stamp);
    _clock.start(clock(), stamp, 1);
    _timeStamp = stamp;
}

void Storage::writeBootTime() {
    _superBlock.setBootTime(_clock.reference(), _timeStamp);
    _timeChanged = false;
}

void Storage::checkClock() {
    MutexLock lock(_mutex);
    bool changed = false;
    _timeStamp = _clock.sample(clock(), changed);
    if (!changed) return;
    // Should the header write fail, the next page flush writes the boot time again.
    _timeChanged = true;
    _superBlock.setBootTime(_clock.reference(), _timeStamp);
    _superBlock.writeHeader();
    _timeChanged = false;
    FormatableBuffer<64> line("[TIME CHANGE] ");
    line.append(_clock.reference());
    log(line.text());
}

// --- Track list ---

void Storage::updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    _superBlock.updateTrackLast(type, page, checksum);
    _trackRegistry.updateTrackLast(type, page, checksum);
}

void Storage::updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    _superBlock.updateTrackFirst(type, page, checksum);
    _trackRegistry.updateTrackFirst(type, page, checksum);
}

void Storage::removeTrack(const PageType& type) {
    MutexLock lock(_mutex);
    _superBlock.removeTrack(type);
    _trackRegistry.removeTrack(type);
}

// --- Queries ---

bool Storage::isValid() {
    return _superBlock.isValid();
}

void Storage::setRepositoryID(const UniqueID& id) {
    MutexLock lock(_mutex);
    _superBlock.setRepositoryID(id);
    _currentRepositoryID = id;
}

void Storage::setCurrentRepositoryID(const UniqueID& id) {
    MutexLock lock(_mutex);
    _currentRepositoryID = id;
}

UniqueID Storage::repositoryID() {
    MutexLock lock(_mutex);
    return _currentRepositoryID;
}

UniqueID Storage::storedRepositoryID() {
    return _superBlock.repositoryID();
}
UniqueID Storage::storageID() {
    return _superBlock.storageID();
}
uint32_t Storage::pageSize() {
    return _superBlock.pageSize();
}
uint32_t Storage::pageCount() {
    return _superBlock.pageCount();
}
RecorderType Storage::recordType() {
    return _superBlock.recordType();
}

uint32_t Storage::freePageCount() {
    MutexLock lock(_mutex);
    return _allocator != nullptr ? _allocator->freePageCount() : 0;
}

uint64_t Storage::capacity() {
    return static_cast<uint64_t>(pageSize()) * pageCount();
}

void Storage::setRecordType(const RecorderType& type) {
    _superBlock.setRecordType(type);
}

bool Storage::isAbleTo(int32_t ability) {
    return ability == VorlanAbility::Journaling && _superBlock.magicMatches() && _superBlock.version() >= 3;
}

// --- Storage log and dumps ---

void Storage::log(const char* message, int32_t level, bool flush) {
    const char* text = message != nullptr ? message : "";
    trace("<VORLAN LOG: %s>\n", text);
    MutexLock lock(_mutex);
    if (_logging || !keepsLog()) return;
    if (!_tracksInitialised) {
        if (_pendingLog.size() >= MaxPendingLogLines) _pendingLog.erase(_pendingLog.begin());
        _pendingLog.push_back(PendingLogLine{level, text});
        return;
    }
    writeLog(level, text, flush);
}

bool Storage::keepsLog() {
    return _writeHandle >= 0 && _storageLogEnabled && _superBlock.magicMatches() &&
           _superBlock.version() >= 3;
}

void Storage::writeLog(int32_t level, const char* text, bool flush) {
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(_logging);
    try {
        if (!_logTrack.isInitialised()) _logTrack.init(this, true, _superBlock.lastPageNumber(PageType::Log));
        const bool created = !_logTrack.hasPage();
        if (created) {
            // A page the track list names that the track could not load is not replaced behind
            // the list's back.
            if (_trackRegistry.hasTrack(PageType::Log)) {
                trace("CAN'T LOG: the log page cannot be used.\n");
                return;
            }
            if (_allocator == nullptr || _allocator->freePageCount() == 0) {
                trace("CAN'T LOG: there is no log page and no free page also.\n");
                return;
            }
        }
        _logTrack.log(static_cast<uint16_t>(level), text);
        // A new page is on the device before any commit of the super block can name it. The log
        // is written through at once, past the write queue: a line whose write fails stays
        // dirty in its page for the next flush, and its failure stops nothing but the log.
        if (flush || created) {
            awaitWrites();
            _superBlock.setWriteQueue(nullptr);
            struct Reattach {
                SuperBlock& superBlock;
                AIOWriteQueue* queue;
                ~Reattach() { superBlock.setWriteQueue(queue); }
            } reattach{_superBlock, _writeQueue.get()};
            _logTrack.flush();
        }
    } catch (const Exception& e) {
        trace("CAN'T LOG: [%s] %s\n", e.name(), e.message());
    } catch (const std::exception& e) {
        trace("CAN'T LOG: %s\n", e.what());
    }
}

void Storage::writePendingLog() {
    std::vector<PendingLogLine> pending;
    pending.swap(_pendingLog);
    if (!keepsLog()) return;
    // Written through to the device: an open's lines must not wait for a close that may not come.
    for (size_t i = 0; i < pending.size(); ++i) {
        writeLog(pending[i].level, pending[i].text.c_str(), i + 1 == pending.size());
    }
}

bool Storage::isStorageLogEnabled() {
    MutexLock lock(_mutex);
    return _storageLogEnabled;
}

void Storage::setStorageLogEnabled(bool enabled) {
    MutexLock lock(_mutex);
    _storageLogEnabled = enabled;
}

std::vector<std::string> Storage::informationLines() {
    std::vector<std::string> lines;
    FormatableBuffer<256> line;
    FormatableBuffer<256> text;
    lines.emplace_back("[Storage Info]---------------------------------------------");
    _superBlock.recordType().toString(text);
    line.format("Record Type      :%s", text.text());
    lines.emplace_back(line.text());
    line.format("IO Block Size    : %u", _superBlock.ioMinBlockSize());
    lines.emplace_back(line.text());
    line.format("Version          : %u", _superBlock.version());
    lines.emplace_back(line.text());
    line.format("Endian           : %s",
                _superBlock.pageByteOrder() == ByteOrder::BigEndian ? "Big Endian" : "Little Endian");
    lines.emplace_back(line.text());
    line.format("Page Size        : %uK", _superBlock.pageSize() / 1024);
    lines.emplace_back(line.text());
    line.format("Page Count       : %u", _superBlock.pageCount());
    lines.emplace_back(line.text());
    _superBlock.repositoryID().toString(text);
    line.format("Repository ID    :%s", text.text());
    lines.emplace_back(line.text());
    _superBlock.storageID().toString(text);
    line.format("Stroage ID       :%s", text.text());
    lines.emplace_back(line.text());
    _superBlock.formattedTime().toString(text);
    line.format("Formatted Time   :%s", text.text());
    lines.emplace_back(line.text());
    line.format("Description      : %s", _superBlock.description().c_str());
    lines.emplace_back(line.text());
    line.format("First Page Offset: %u", _superBlock.firstPageOffset());
    lines.emplace_back(line.text());
    line.format("Free Page Number : %u", _superBlock.freePageNumber());
    lines.emplace_back(line.text());
    line.format("Track Count      : %u", _superBlock.trackCount());
    lines.emplace_back(line.text());
    lines.emplace_back("-----------------------------------------------------------");
    return lines;
}

std::vector<std::string> Storage::trackListLines() {
    std::vector<std::string> lines;
    lines.emplace_back("[Track Info]-----------------------------------------------");
    const std::vector<TrackListItem> items = _trackRegistry.items();
    if (items.empty()) lines.emplace_back(" NO TRACK");
    for (const TrackListItem& item : items) {
        FormatableBuffer<256> line;
        item.type().toString(line);
        line.append(" [%u]", item.flags());
        line.append(" (%u:%u, %u:%u)", item.firstPage(), item.firstPageChecksum(), item.lastPage(),
                    item.lastPageChecksum());
        lines.emplace_back(line.text());
    }
    return lines;
}

void Storage::dumpInformation() {
    for (const std::string& line : informationLines()) trace("%s\n", line.c_str());
    dumpTrackList();
}

void Storage::dumpTrackList() {
    for (const std::string& line : trackListLines()) trace("%s\n", line.c_str());
}

// --- The device ---

std::string Storage::path() {
    MutexLock lock(_mutex);
    return _path;
}

int Storage::readHandle() {
    MutexLock lock(_mutex);
    return _readHandle;
}

int Storage::writeHandle() {
    MutexLock lock(_mutex);
    return _writeHandle;
}

bool Storage::isOpen() {
    MutexLock lock(_mutex);
    return _readHandle >= 0;
}

uint64_t Storage::deviceSize() {
    MutexLock lock(_mutex);
    return _deviceSize;
}

bool Storage::openDevicePair(const std::string& path, bool singleHandle, bool readOnly) {
    MutexLock lock(_mutex);
    // Opening over an open pair would lose its handles.
    if (_readHandle >= 0 || _writeHandle >= 0) closeDevicePair();
    _path = path;

    int writeHandle = -1;
    if (!readOnly) {
        try {
            writeHandle = openHandle(path, false);
        } catch (const SystemException&) {
            writeHandle = -1;
        }
        if (writeHandle < 0) writeHandle = -1;
    }

    if (singleHandle && !readOnly) {
        if (writeHandle < 0) return false;
        _writeHandle = writeHandle;
        _readHandle = writeHandle;
        return true;
    }

    int readHandle = -1;
    if (File::exists(path, _fileSystem)) {
        try {
            readHandle = openHandle(path, true);
        } catch (...) {
            closeHandle(_fileSystem, writeHandle);
            throw;
        }
    }
    if (readHandle < 0) {
        // A storage without a read handle counts as closed and close would never reach the
        // write handle: do not keep it.
        closeHandle(_fileSystem, writeHandle);
        return false;
    }
    _writeHandle = writeHandle;
    _readHandle = readHandle;
    return true;
}

bool Storage::closeDevicePair() {
    MutexLock lock(_mutex);
    bool closed = true;
    if (_writeHandle != _readHandle) closed = closeHandle(_fileSystem, _writeHandle);
    closed = closeHandle(_fileSystem, _readHandle) && closed;
    _writeHandle = -1;
    _readHandle = -1;
    return closed;
}

}  // namespace vorlan

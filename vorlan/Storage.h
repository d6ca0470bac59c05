// The facade of one Vorlan storage. It owns the super block, the page cache, the track registry
// and (as later parts join) one object of every track kind, and it turns a device into an open
// storage and back: format, open, flush, close. It also keeps the running item-ID counter, the
// monotonic time stamp, the storage log switch and the listeners.
//
// The device is supplied by a subclass through the pure device operations (FileStorage for a
// file), with the free page allocator and the transaction handler (neither owned here).
//
// The storage works through the file system it was made with (the process's current one by
// default): its handles, its super block and the pages of its cache all go through it, and never
// through whatever another storage or the process uses later.
//
// The storage owns both device handles: close and the destructor close them. A storage whose read
// handle is valid is open; one whose write handle is invalid is open read-only. Recording and
// the converter call the storage from one writer thread; the storage mutex guards the path, the
// handles and the flags, the super block, the track registry and the page cache have their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/UniqueID.h"
#include "platform/IFileSystem.h"
#include "vorlan/TimeStampClock.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/pager/IPageCacheMonitor.h"
#include "vorlan/pager/PageCache.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/BadTrack.h"
#include "vorlan/tracks/DataIndexTrack.h"
#include "vorlan/tracks/DataSection.h"
#include "vorlan/tracks/DataTrack.h"
#include "vorlan/tracks/EventQuery.h"
#include "vorlan/tracks/EventTrack.h"
#include "vorlan/tracks/InfoTrack.h"
#include "vorlan/tracks/LogTrack.h"
#include "vorlan/tracks/MediaTrack.h"
#include "vorlan/tracks/PreEventTrack.h"
#include "vorlan/tracks/RecordingTable.h"
#include "vorlan/tracks/TextInTrack.h"
#include "vorlan/tracks/Timeline.h"
#include "vorlan/tracks/TrackRegistry.h"

namespace vorlan {

class DataElement;
class EventElement;
class Exception;
class IClock;
class IFreePageAllocator;
class IStorageListener;
class ITransactionHandler;
class ResultSet;
class Page;
class TextInElement;

class Storage : public IPageCacheMonitor {
public:
    explicit Storage(IFileSystem& fileSystem = IFileSystem::current());
    // Closes the device pair if it is still open (without flushing).
    ~Storage() override;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Page cache monitor: passed on to every listener.
    void pageFlushStarted(Page* page, bool headerOnly) override;
    void pageFlushed(Page* page, bool headerOnly) override;

    // Closes every track with the flush flag; true only if all succeeded.
    virtual bool closeTracks(bool flush);
    // Loads the track registry from the super block and initialises every track at the last
    // page its entry names, the log track last; then writes the storage log lines that came
    // before (open and format log before the tracks are ready).
    virtual void initTracks();
    // Cuts every track but the timeline before the record `before`.
    virtual void overwrite(uint64_t before);

    // Device operations.
    // A handle on `path` for reading only or for reading and writing, or -1 when the device
    // cannot be opened so (no exception for that).
    virtual int openHandle(const std::string& path, bool readOnly) = 0;
    virtual void clearTracks();
    // Byte offset of the super block on the device.
    virtual uint64_t baseOffset() = 0;
    // The device's sector size: the unit of every transfer.
    virtual int ioMinBlockSize() = 0;
    virtual IFreePageAllocator& freePageAllocator() = 0;
    // The byte count that bounds the storage.
    virtual uint64_t size() = 0;
    virtual ITransactionHandler& transactionHandler() = 0;
    // A new preparer for the media track, owned by the caller; the null one here.
    virtual IOverwritePreparer* overwritePreparer();

    // Opens the device at `path`, loads the super block, upgrades and checks or repairs the
    // storage (StorageOpenParameter) and initialises the tracks. False, without an exception,
    // when the device cannot be opened, holds no valid super block or fails the check.
    virtual bool open(const std::string& path, bool singleHandle, int32_t parameter);
    virtual bool open(const std::string& path, bool singleHandle);
    virtual bool open(const std::string& path);
    // Opens the device through a read handle alone and only checks the storage: no upgrade, no
    // repair, and no byte of the device is written while it is open or when it closes, even
    // with flushing asked for. For inspecting a storage that must stay as it is. False, without
    // an exception, when the device cannot be read or holds no storage that passes the check.
    bool openReadOnly(const std::string& path);
    // Flushes (when asked and possible), releases everything and closes the device. True when the
    // flush and every close succeeded; true at once when the storage is not open.
    virtual bool close(bool flush);
    // Writes a fresh, empty storage onto the open device. Item IDs keep running when the device
    // held a valid storage before.
    virtual void format(const FormatParameters& parameters);
    virtual bool isCorrupted();
    virtual void setRepositoryID(const UniqueID& id);
    virtual void setCurrentRepositoryID(const UniqueID& id);
    // A page for a new chain page, making room first when none is free; 0 when the storage is full.
    virtual uint32_t allocatePage(const PageType& type);
    // Writes a page of a track to the device: the first flush of a page that grew the storage
    // through a journaled transaction, any other as its dirty sectors. Raises SystemException
    // when the write fails (unless onFlushError accepts it).
    virtual void flushPage(Page* page);
    virtual bool isValid();
    virtual UniqueID repositoryID();
    virtual UniqueID storedRepositoryID();
    virtual UniqueID storageID();
    virtual uint32_t pageSize();
    virtual uint32_t pageCount();
    virtual RecorderType recordType();
    virtual uint32_t freePageCount();
    std::string path();
    virtual uint64_t capacity();
    // Flushes every track but the log and bad tracks, the boot time when the clock changed, and
    // the super block.
    virtual void flush();
    virtual void flushAll();
    // Makes what was written to the device so far survive a power cut; raises SystemException
    // when the device cannot say that it did. Nothing to do for a device without a cache.
    // REQUIRES: awaitWrites() first, when writes may still be queued.
    virtual void syncDevice();
    // Waits until every write handed to the device so far has completed. Raises the IOException
    // of a write that failed, and goes on raising it for every later write until the storage
    // closes: what had to follow the failed write never reaches the device.
    void awaitWrites();
    // Whether the track list that a power cut would leave is empty: the first page of a track
    // must then wait until a list that names it is durable (PageFlushTransaction).
    bool isDurableTrackListEmpty();
    // After a commit of the super block: waits for the queued writes, syncs the device, and
    // notes which track list is now durable.
    void syncCommittedSuperBlock();
    // Removes the oldest timeline page and everything the remaining timeline no longer indexes.
    virtual void overwriteOldest();
    // Gives `record` the next item ID and appends it to the media track; `out` receives its place.
    virtual void writeMedia(PagePosition& out, MediaElement& record);
    // Indexes a record written at `at` in the timeline; `out` is (0, 0) when it was left out.
    // An indexed video record also reaches the recording table. Then samples the clock.
    virtual void writeTimeline(PagePosition& out, const TimelineLinkedElement& record,
                               const PagePosition& at);
    // Gives `record` the next item ID and appends it to the pre-event track.
    virtual void writePreEvent(PagePosition& out, MediaElement& record);
    // A pre-event record that an event claimed stays; one that none claimed in time goes.
    virtual void keepPreEvent(const MediaElement& record, const PagePosition& at);
    virtual void dropPreEvent(const MediaElement& record, const PagePosition& at);
    // Gives `record` the next item ID and the current section and appends it to the text-in track.
    virtual void writeTextIn(PagePosition& out, TextInElement& record);
    // The same for the data track, and the record joins the data index. Data whose time lies
    // before the last data record's start a new recording section first, unless the recording
    // table has moved past the data's section already.
    virtual void writeData(PagePosition& out, DataElement& record);
    // Stamps the event with the current recording section and appends it to the event track;
    // the event keeps the item ID of the frame it names. With `flush` its page is written at once.
    virtual void writeEvent(EventElement& record, bool flush);
    // Sets an info key (key and value cut to 31 characters) when the storage has an INFO track
    // or a free page for one; otherwise only the trace hears of it. A new INFO page is written at
    // once, any other with `flush` or the storage's flush. Raises VorlanException WriteError on a
    // storage that is not open for writing.
    virtual void writeInfo(const std::string& key, const std::string& value, bool flush);
    // The info value of `key` (cut as writeInfo cuts it), and all of them; nothing when closed.
    virtual std::optional<std::string> info(const std::string& key);
    virtual std::map<std::string, std::string> infoMap();
    // The messages of the storage's LOG track, oldest first; none when it has no LOG page.
    std::vector<LogTrack::Message> logMessages();
    virtual uint64_t lastItemID();
    // Whether the free pages cover every page that writing `frame` and indexing it would take
    // in its own track (media or pre-event, text-in, or data with its index), the timeline and
    // the recording table, with room left in the table for the entries a later stop writes. A
    // frame that passes never makes the storage overwrite. `indexRecords` timeline records are
    // counted: the frame's and those of frames written earlier that its arrival gets indexed.
    // `toPreEvent`: a video or audio frame goes to the pre-event track instead of the media track.
    virtual bool hasSpaceFor(const MediaElement& frame, uint32_t indexRecords = 1, bool toPreEvent = false);
    // Makes sure the device can take `pages` more pages beyond those in use. A device that is
    // full before its nominal size would otherwise fail the write of a page that the track list
    // already names. The base storage's device is its nominal size: always true.
    virtual bool reserveSpace(uint32_t pages);
    // Recording stops: the recording table writes its pending entry when due and its stop entry.
    virtual void stop();
    // A recording section got its first entry: logged, the media and timeline tracks flushed (so
    // that the section's recording is on the device), and every listener told.
    virtual void recordingSectionChanged(uint32_t sectionID);
    // The recording table's current section, or the data index's last section when larger.
    virtual uint32_t currentSectionID();
    // The text-in and data records of a section within `interval` (an unset bound is open), in
    // recording order, at most `limit`. Nothing when the storage is not open.
    virtual std::vector<TextInElement> textInElements(uint32_t sectionID, const Interval& interval,
                                                      size_t limit);
    virtual std::vector<DataElement> dataElements(uint32_t sectionID, const Interval& interval, size_t limit);
    virtual void setRecordType(const RecorderType& type);

    // Playback and search. Each answers nothing (false, empty, (0, 0)) when the storage holds
    // no valid super block. Readers on other threads than the writer may use them.
    // A new playback cursor, owned by the caller; it must be closed or destroyed before the
    // storage closes.
    virtual std::unique_ptr<ResultSet> newResultSet();
    // The number the storage hands to the media track's overwrite preparers.
    virtual uint32_t preparerParameter();
    // The recording table's sections, and one of them.
    virtual std::vector<RecordingDataSection> recordingSections();
    virtual std::optional<RecordingSection> recordingSection(uint32_t sectionID);
    // The recording table's playback lookups (RecordingTable).
    virtual bool firstRecordingEntryAfter(uint64_t after, uint32_t sectionID, uint32_t channels,
                                          const Interval& query, RecordingTableElement& out,
                                          bool nonStopOnly);
    virtual bool lastRecordingEntryBefore(uint64_t before, uint32_t sectionID, uint32_t channels,
                                          const Interval& query, RecordingTableElement& out,
                                          bool nonStopOnly);
    virtual bool findTimelinePosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                                      PagePosition& out);
    virtual bool findEndPosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                                 PagePosition& out, bool& beyond);
    // The frame a timeline record indexes: its header and its payload (data, then extra bytes).
    // False, with `payload` empty, when the record names no frame of that ID any more.
    virtual bool readMedia(const TimelineElement& indexed, MediaElement& header,
                           std::vector<uint8_t>& payload);
    // The event track's search and calendar (EventTrack).
    virtual void events(const EventQuery& query, uint32_t sectionID, std::vector<EventElement>& results,
                        bool continued, bool& limitReached);
    virtual std::map<Date, uint64_t> eventCalendar();
    // The runs of the text-in track and of the data index, per section.
    virtual std::vector<TextInSection> textInSections();
    virtual std::vector<DataSection> dataSections();
    // The writer's view of the timeline: the last position of (media type, channel) and the
    // first frame the timeline still indexes. For the writer's thread.
    virtual PagePosition lastTimelinePosition(uint16_t mediaType, uint32_t channel);
    virtual uint64_t firstTimelineMediaID();
    // A failed page write: false raises it, true lets it pass.
    virtual bool onFlushError(Page* page, const Exception& exception);

    // The storage log. Every message goes to the trace output; a storage of version 3 or later
    // with a write handle and the log switch on also keeps it in its LOG track (`level` is the
    // record's kind), creating the track's page on first use when a page is free, and writes
    // the page with `flush`. Lines that come before the tracks are initialised wait for
    // initTracks; those of an open that fails are not kept. Never raises: a failed write is
    // traced. What the log track's own work logs goes to the trace only.
    void log(const char* message, int32_t level = 4, bool flush = false);
    bool isStorageLogEnabled();
    void setStorageLogEnabled(bool enabled);
    bool isAbleTo(int32_t ability);

    // The next item ID: the counter's value, then the counter moves on.
    uint64_t nextItemID();
    uint64_t itemIDCounter();
    // The storage's running time stamp in seconds; it never goes back.
    uint32_t timeStamp();
    // Samples the time stamp clock; a changed wall clock rewrites the boot time.
    void checkClock();

    // Track list operations that keep the super block and the registry in step.
    void updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum);
    void updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum);
    void removeTrack(const PageType& type);
    // Tells every listener that the type's chain is gone.
    void notifyTrackDeleted(const PageType& type);

    // The storage information and the track list as open writes them to the trace output, one
    // line each, without line ends.
    std::vector<std::string> informationLines();
    std::vector<std::string> trackListLines();

    void addListener(IStorageListener* listener);
    void removeListener(IStorageListener* listener);

    // Test seam: the wall clock and tick count (not owned; null restores the system clock).
    void setClock(IClock* clock);
    IClock& clock();

    // Fixed for the storage's lifetime.
    IFileSystem& fileSystem() { return _fileSystem; }
    int readHandle();
    int writeHandle();
    bool isOpen();
    // Read from the device when the storage is opened; 0 before.
    uint64_t deviceSize();
    int32_t lastOpenError();
    // What the correction and recovery of the last open reported, in order; empty after a
    // check-only open.
    std::vector<std::string> correctionLines();
    // Why the last open returned false, in words that name the fault ("track MDEA, page 5: ...");
    // empty after an open that succeeded or failed only at the device.
    std::string openFailure();

    SuperBlock& superBlock() { return _superBlock; }
    PageCache& pageCache() { return _pageCache; }
    TrackRegistry& trackRegistry() { return _trackRegistry; }
    Timeline& timeline() { return _timeline; }
    RecordingTable& recordingTable() { return _recordingTable; }
    MediaTrack& mediaTrack() { return _mediaTrack; }
    PreEventTrack& preEventTrack() { return _preEventTrack; }
    EventTrack& eventTrack() { return _eventTrack; }
    TextInTrack& textInTrack() { return _textInTrack; }
    DataTrack& dataTrack() { return _dataTrack; }
    DataIndexTrack& dataIndexTrack() { return _dataIndexTrack; }
    LogTrack& logTrack() { return _logTrack; }
    InfoTrack& infoTrack() { return _infoTrack; }
    BadTrack& badTrack() { return _badTrack; }

protected:
    // Remembers `path` and opens the write handle, then (unless `singleHandle`) the read handle.
    // A SystemException while opening the write handle leaves it invalid: the storage then opens
    // read-only, or not at all in single-handle mode. With `readOnly` the write handle is not
    // even asked for (and `singleHandle` does not apply). Returns whether the read handle is
    // valid; on false no handle is left open. A pair that is still open is closed first.
    bool openDevicePair(const std::string& path, bool singleHandle, bool readOnly = false);
    // Closes the write handle unless it is the read handle, then the read handle; both are
    // invalid after. True when every close succeeded.
    bool closeDevicePair();

    Mutex& mutex() { return _mutex; }

private:
    // Starts the time stamp from the boot time and basis of the super block.
    void setUpOpenTime();
    // Writes the storage information and the track list to the trace output.
    void dumpInformation();
    void dumpTrackList();
    void writeBootTime();
    bool openWith(const std::string& path, bool singleHandle, int32_t parameter, bool readOnly);
    bool openLocked(const std::string& path, bool singleHandle, int32_t parameter);
    void runUpgrades();
    // Whether the storage log reaches the LOG track at all.
    bool keepsLog();
    // While the storage is open for writing its writes are queued: the writer goes on filling
    // pages while they are performed (AIOWriteQueue). Started once open or format is done, ended
    // (the queue drained) before close lets go of the device.
    void startQueuedWrites();
    // False when a queued write failed and its failure had not been raised yet.
    bool stopQueuedWrites();
    // Writes one line into the LOG track. REQUIRES: mutex held, tracks initialised.
    void writeLog(int32_t level, const char* text, bool flush);
    void writePendingLog();

    struct PendingLogLine {
        int32_t level;
        std::string text;
    };
    // Open logs a few lines per track: more than that is a run-away, whose oldest lines go.
    static constexpr size_t MaxPendingLogLines = 64;

    IFileSystem& _fileSystem;
    std::string _path;
    std::vector<IStorageListener*> _listeners;
    int _readHandle = -1;
    int _writeHandle = -1;
    uint64_t _deviceSize = 0;
    SuperBlock _superBlock{&_fileSystem};
    Mutex _mutex;
    uint64_t _itemIDCounter = 1;
    PageCache _pageCache{&_superBlock};
    TrackRegistry _trackRegistry;
    // The tracks come after the page cache: they give their pages back to it when destroyed.
    Timeline _timeline;
    RecordingTable _recordingTable;
    MediaTrack _mediaTrack;
    PreEventTrack _preEventTrack;
    EventTrack _eventTrack;
    TextInTrack _textInTrack;
    DataTrack _dataTrack;
    DataIndexTrack _dataIndexTrack;
    LogTrack _logTrack;
    InfoTrack _infoTrack;
    BadTrack _badTrack;
    TimelineElement _timelineScratch;
    // While open for writing; attached to the super block, through which pages write.
    std::unique_ptr<AIOWriteQueue> _writeQueue;
    IFreePageAllocator* _allocator = nullptr;
    ITransactionHandler* _transactionHandler = nullptr;
    uint32_t _timeStamp = 0;
    TimeStampClock _clock;
    IClock* _wallClock;
    UniqueID _currentRepositoryID;
    bool _timeChanged = false;
    bool _corrupted = true;
    bool _durableTrackListEmpty = true;
    int32_t _errorCode = 0;
    bool _storageLogEnabled = true;
    std::vector<std::string> _correctionLines;
    std::string _openFailure;
    // Between initTracks and closeTracks.
    bool _tracksInitialised = false;
    // Set while a line is written into the LOG track: whatever that logs is only traced.
    bool _logging = false;
    std::vector<PendingLogLine> _pendingLog;
};

}  // namespace vorlan

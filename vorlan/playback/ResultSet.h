// The playback cursor of one storage: walks the timeline forward and backward and hands out its
// records in groups that can be shown, each starting from the key frame of its video group. The
// recording table tells where a section begins and ends and lets the walk pass over timeline
// pages that hold no record of the wanted channels.
//
// The storage is not owned and must stay open while the result set is attached to it. The
// result set reads through a Timeline reader and page buffers of its own, so one thread may
// play back while the storage's writer thread records; a page overwritten under it shows up as
// stop reason 2. A result set is used by one thread at a time and takes no lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/Interval.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/Timeline.h"

namespace vorlan {

class Page;
class Storage;

class ResultSet {
public:
    // Why a step returned false.
    static constexpr int ReasonEnd = Track::ReasonEnd;             // no further record (for now)
    static constexpr int ReasonBroken = Track::ReasonOverwritten;  // overwritten page or broken group
    // A channel query of 0 asks for every channel.
    static constexpr uint32_t AllChannels = 0xFFFFFFFF;

    ResultSet();
    virtual ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Attach to `storage` before its first (after its last) timeline record: the first next
    // (previous) hands out that record. False when the storage has no timeline or its first
    // (last) page cannot be read. With `keyFramesOnly` a group handed out
    // in front of a record holds only the group's key frame.
    virtual bool openFirst(Storage& storage, bool keyFramesOnly);
    virtual bool openLast(Storage& storage, bool keyFramesOnly);
    virtual void close();

    // The first video record of `channels` in `interval` (an unset bound is open) of recording
    // section `sectionID`, after the rest of its group from its key frame. When that group is
    // broken, the first whole key frame that follows it inside the interval, alone. `position`
    // receives the timeline position of the last record appended to `results`.
    virtual bool jumpTo(uint32_t sectionID, uint32_t channels, const Interval& interval,
                        std::vector<TimelineElement>& results, PagePosition& position);
    // The last video record of `channels` in `interval` of the section, after its group.
    virtual bool jumpToEnd(uint32_t sectionID, uint32_t channels, const Interval& interval,
                           std::vector<TimelineElement>& results, PagePosition& position);
    // The next record of `channels`, appended to `results`; a video record whose key frame this
    // result set has not handed out comes after the rest of its group. Records of a broken group
    // are passed over up to the next key frame.
    virtual bool next(uint32_t channels, std::vector<TimelineElement>& results, PagePosition& position,
                      int& stopReason);
    // One timeline step forward, passing over pages without a record of `channels`.
    virtual bool nextElement(uint32_t channels, TimelineElement& record, PagePosition& position,
                             int& stopReason);
    // The previous record of `channels`; a video record comes after the rest of its group. A
    // broken group ends with stop reason 2.
    virtual bool previous(uint32_t channels, std::vector<TimelineElement>& results, int& stopReason,
                          PagePosition& position);
    virtual bool previousElement(uint32_t channels, TimelineElement& record, PagePosition& position,
                                 int& stopReason);
    // The auxiliary header word of the timeline page last read.
    virtual uint32_t section() const { return _section; }

    bool isOpen() const { return _storage != nullptr; }
    bool isKeyFramesOnly() const { return _keyFramesOnly; }
    // Timeline records read since the result set was opened: what a page skip saves shows here.
    uint64_t recordsRead() const { return _recordsRead; }

private:
    bool open(Storage& storage, bool keyFramesOnly, bool atEnd);
    // Restarts the reader on `pageNumber` (0: detached).
    bool startReader(uint32_t pageNumber);
    static bool matches(const TimelineElement& record, uint32_t channels);
    bool needsKey(const TimelineElement& record) const;
    void rememberKey(const TimelineElement& record);
    // Puts the records from `record`'s key frame up to the one before it into `results`, in
    // timeline order, behind what `results` held. False, with `results` as it was, when a
    // link of the group cannot be followed.
    bool collectGroup(const TimelineElement& record, std::vector<TimelineElement>& results);
    bool findFirstTimelineElement(uint32_t sectionID, uint32_t channels, const Interval& interval,
                                  TimelineElement& record, PagePosition& position);
    // The reader's steps, counted.
    bool readerNext(TimelineElement& record, int& reason);
    bool readerPrevious(TimelineElement& record, int& reason);
    bool readerCurrent(TimelineElement& record, int& reason);
    bool readerSeek(const PagePosition& at);
    void refreshSection();
    // A walk over the timeline cannot be longer than the records the storage can hold.
    uint64_t walkBound() const;

    Storage* _storage = nullptr;
    Timeline _reader;
    bool _readerAttached = false;
    // For the records of a group behind the reader's cursor.
    std::unique_ptr<Page> _groupPage;
    // channel mask value -> key group last handed out
    std::map<uint32_t, uint32_t> _keyGroups;
    bool _keyFramesOnly = false;
    uint32_t _section = 0;
    uint64_t _recordsRead = 0;
    // Right after opening, the reader stands on the first (last) record, which the first step
    // forward (backward) hands out instead of stepping over it.
    enum class Unread { None, Forward, Backward };
    Unread _unread = Unread::None;
};

}  // namespace vorlan

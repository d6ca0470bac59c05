// The event track as the storage drives it: events written through Storage::writeEvent beside
// a recording of video frames on two days, so that the recording table has dates to build the
// calendar from. Checked before and after a reopen: the page index against the chain, the
// calendar, the position lookups against a brute-force answer, the cuts at both ends, and the
// section searches with their filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Interval.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/KeyFrameWriter.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/tracks/EventQuery.h"
#include "vorlan/tracks/EventTrack.h"
#include "vorlan/tracks/RecordingSection.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;

constexpr uint32_t kPageSize = 16384;
constexpr uint32_t kPages = 64;
// Events per page are the page's bytes after the index header divided by the record size; event n
// lies on page n / kEventsPerPage.
constexpr uint32_t kEventsPerPage = (kPageSize - Page::IndexData) / EventElement::Size;
constexpr int kFramesPerSecond = 5;
constexpr int kSecondsPerDay = 6;
// Events go with the frames of the first seconds of a day only: the recording table's dates end
// at the first frame of the last second it closed, and the searches stop there.
constexpr int kEventSecondsPerDay = 4;
// 4 event seconds × 5 frames × 14 events gives 280 events per day and 560 in all; each day has 6 ×
// 5 = 30 frames.
constexpr int kEventsPerFrame = 14;
constexpr uint32_t kSection = 1;

// Two different dates, so that the calendar ends up with two entries.
const DateTime kDay1(2026, 3, 14, 12, 0, 0);
const DateTime kDay2(2026, 3, 15, 8, 30, 0);

// Events with mask 0 name no channel; the search filter lets them through for any channel mask.
const uint32_t kMasks[] = {0, 1, 2, 4, 8};

class EventTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("events.kvf");
        File::create(_path, 1);
        // 8192 bytes plus 64 pages of 16384 bytes.
        _storage.setSize(8192 + uint64_t{kPages} * kPageSize);
        // Opening the freshly created, unformatted file is expected to fail before format is
        // called.
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
        // Section 0 is never searched: the recording gets a section of its own.
        _storage.recordingTable().newSection(kSection);
    }

    void TearDown() override { _storage.close(false); }

    EventTrack& track() { return _storage.eventTrack(); }

    void reopen() {
        ASSERT_TRUE(_storage.close(true));
        ASSERT_TRUE(_storage.open(_path));
    }

    uint64_t writeFrame(const DateTime& when, uint32_t mask) {
        PagePosition indexed;
        const uint64_t id = _frames.write(when, mask, indexed);
        // Every frame written here is expected to come back with an index position.
        EXPECT_FALSE(indexed.isNull());
        return id;
    }

    // An event tagged with its serial number (in its timeline position) so that a record read
    // back names the event it is.
    void writeEvent(uint64_t mediaID, const DateTime& when, uint8_t type, uint32_t mask) {
        EventElement event;
        event.setEventType(type);
        event.setEventID(static_cast<uint8_t>(_events.size()));
        event.setMask(BitMask32(mask));
        event.setMediaID(mediaID);
        event.setDateTime(when);
        // The serial plus one is stored as the page number of the timeline position; serialAt and
        // serialsOf subtract the one again.
        event.setTimelinePos(PagePosition(static_cast<uint32_t>(_events.size()) + 1, Page::IndexData));
        _storage.writeEvent(event, false);
        _events.push_back(event);
    }

    // Frames on the channels 1 and 3 by turns, a second each, and the events of every frame of
    // the first seconds: the types 1..6 and the channel masks of kMasks by turns.
    void recordDay(const DateTime& start) {
        for (int second = 0; second < kSecondsPerDay; ++second) {
            const DateTime when = start.addSeconds(second);
            for (int f = 0; f < kFramesPerSecond; ++f) {
                // Channel mask 1 on even seconds and 3 on odd ones.
                const uint64_t id = writeFrame(when, second % 2 == 0 ? 1 : 3);
                if (second >= kEventSecondsPerDay) continue;
                for (int e = 0; e < kEventsPerFrame; ++e) {
                    const size_t n = _events.size();
                    // Types and masks cycle with periods 6 and 5 over the serial n; for example, n
                    // = 7 gets type 2 and mask kMasks[2] = 2.
                    writeEvent(id, when, static_cast<uint8_t>(1 + n % 6), kMasks[n % std::size(kMasks)]);
                }
            }
        }
    }

    void recordTwoDays() {
        recordDay(kDay1);
        recordDay(kDay2);
        // Both days are flushed before any test reads the chain or reopens the storage.
        _storage.flushAll();
    }

    // For every date, the largest ID of its events.
    std::map<Date, uint64_t> expectedCalendar() const {
        std::map<Date, uint64_t> calendar;
        for (const EventElement& event : _events) {
            // operator[] starts a new date at 0, so the max keeps the largest mediaID; for IDs 10
            // then 7 on one date, the entry is 10.
            uint64_t& id = calendar[event.dateTime().date()];
            id = std::max(id, event.mediaID());
        }
        return calendar;
    }

    // The serial of the event at `at`, read with an iterator of its own; -1 when none is there.
    int serialAt(const PagePosition& at) {
        if (at.isNull()) return -1;
        TrackIterator records(_storage, PageType::Event);
        EventElement event;
        // A failed seek or read gives -1, like a null position.
        if (!records.seek(at) || !records.read(event)) return -1;
        return static_cast<int>(event.timelinePos().pageNumber()) - 1;
    }

    std::vector<int> serialsOf(const std::vector<EventElement>& events) const {
        std::vector<int> serials;
        for (const EventElement& event : events)
            serials.push_back(static_cast<int>(event.timelinePos().pageNumber()) - 1);
        return serials;
    }

    vorlan::testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
    testing::KeyFrameWriter _frames{_storage};
    std::vector<EventElement> _events;
};

TEST_F(EventTrackTest, WritesStampTheSectionAndReachTheChainInOrder) {
    recordTwoDays();
    ASSERT_GT(_events.size(), 2 * kEventsPerPage) << "the events must fill more than two pages";
    TrackIterator records(_storage, PageType::Event);
    EventElement event;
    size_t count = 0;
    for (bool more = records.first(); more; more = records.next(), ++count) {
        ASSERT_TRUE(records.read(event));
        ASSERT_LT(count, _events.size());
        EXPECT_EQ(_events[count].mediaID(), event.mediaID());
        EXPECT_EQ(_events[count].timelinePos(), event.timelinePos());
        // The test never sets the section, so kSection here must come from Storage::writeEvent.
        EXPECT_EQ(kSection, event.sectionID());
    }
    EXPECT_EQ(_events.size(), count);
}

TEST_F(EventTrackTest, PageIndexAndCalendarAreRebuiltOnReopen) {
    recordTwoDays();
    const std::vector<PageIndexEntry> written = track().pageIndex();
    // Rounds up, so a partly filled last page counts as a page.
    const size_t pages = (_events.size() + kEventsPerPage - 1) / kEventsPerPage;
    ASSERT_EQ(pages, written.size());
    for (size_t p = 0; p < pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        // The last event on page p, cut off at the final event for the last page.
        const size_t last = std::min(_events.size(), (p + 1) * kEventsPerPage) - 1;
        EXPECT_EQ(_events[p * kEventsPerPage].mediaID(), written[p].firstItemID);
        EXPECT_EQ(_events[last].mediaID(), written[p].lastItemID);
        EXPECT_NE(0u, written[p].checksum);
    }
    EXPECT_EQ(expectedCalendar(), track().calendar());
    ASSERT_EQ(2u, track().calendar().size());

    CapturingTraceSink trace;
    reopen();
    // The trace shows that the calendar was built again during the open.
    EXPECT_TRUE(trace.contains("MAKE CALENDAR "));
    EXPECT_EQ(written, track().pageIndex());
    EXPECT_EQ(expectedCalendar(), track().calendar());

    ASSERT_TRUE(_storage.close(false));
    EXPECT_TRUE(track().pageIndex().empty()) << "closing drops the indexes";
    EXPECT_TRUE(track().calendar().empty());
}

TEST_F(EventTrackTest, LookupsFindTheLastAtOrBeforeAndTheFirstAtOrAfterAnID) {
    recordTwoDays();
    reopen();
    std::unique_ptr<Page> buffer = track().newPage();
    // The loop runs from one below the first ID to one above the last, so each end sees a miss:
    // nothing is at or before first - 1, and nothing is at or after last + 1.
    for (uint64_t id = _events.front().mediaID() - 1; id <= _events.back().mediaID() + 1; ++id) {
        SCOPED_TRACE("id " + std::to_string(id));
        int before = -1;
        int after = -1;
        for (size_t n = 0; n < _events.size(); ++n) {
            // A frame's 14 events share one mediaID, so the answer at or before is the last event
            // of that group, and the answer at or after is the first.
            if (_events[n].mediaID() <= id) before = static_cast<int>(n);
            if (after < 0 && _events[n].mediaID() >= id) after = static_cast<int>(n);
        }
        EXPECT_EQ(before, serialAt(track().findAtOrBefore(id, *buffer)));
        EXPECT_EQ(after, serialAt(track().findAtOrAfter(id, *buffer)));
    }
}

TEST_F(EventTrackTest, AnIndexEntryWhosePageWasReusedFindsNothing) {
    recordTwoDays();
    const std::vector<PageIndexEntry> pages = track().pageIndex();
    ASSERT_GE(pages.size(), 2u);
    // The first page is taken by another chain while the index still names it.
    Page reused(&_storage.superBlock(), &_storage.pageCache());
    // The page is written as a Timeline page with the same first and last IDs; since no reopen
    // follows, the index still points at it.
    reused.create(PageType::Timeline, pages[0].pageNumber, EventElement::Size, 0, 0, nullptr);
    reused.setItemCount(1);
    reused.setFirstItemID(pages[0].firstItemID);
    reused.setLastItemID(pages[0].lastItemID);
    reused.flush();
    reused.release();

    std::unique_ptr<Page> buffer = track().newPage();
    EXPECT_TRUE(track().findAtOrBefore(pages[0].firstItemID, *buffer).isNull());
    EXPECT_TRUE(track().findAtOrAfter(pages[0].firstItemID, *buffer).isNull());
    int last = -1;
    for (size_t n = 0; n < _events.size(); ++n) {
        if (_events[n].mediaID() <= pages[1].lastItemID) last = static_cast<int>(n);
    }
    // Lookups that land on page 1 still find the last event at or before its last ID.
    EXPECT_EQ(last, serialAt(track().findAtOrBefore(pages[1].lastItemID, *buffer)))
        << "the other pages are found";
}

TEST_F(EventTrackTest, OverwriteCutsTheFrontOfTheIndexAndTheCalendar) {
    recordTwoDays();
    reopen();
    const std::vector<PageIndexEntry> pages = track().pageIndex();
    ASSERT_GE(pages.size(), 3u);
    // Inside the second page, in the second day.
    const uint64_t before = _events[kEventsPerPage + kEventsPerPage / 2].mediaID();
    ASSERT_EQ(kDay2.date(), _events[kEventsPerPage + kEventsPerPage / 2].dateTime().date());
    track().overwrite(before);

    const std::vector<PageIndexEntry> left = track().pageIndex();
    ASSERT_EQ(pages.size() - 1, left.size());
    EXPECT_EQ(pages[1].pageNumber, left[0].pageNumber);
    // The cut page's first item ID moves up to before.
    EXPECT_EQ(before, left[0].firstItemID);
    EXPECT_EQ(std::vector<PageIndexEntry>(pages.begin() + 2, pages.end()),
              std::vector<PageIndexEntry>(left.begin() + 1, left.end()));
    // Every day-one ID lies below before, so only the day-two date remains, with the largest ID of
    // all.
    EXPECT_EQ((std::map<Date, uint64_t>{{kDay2.date(), _events.back().mediaID()}}), track().calendar());

    std::unique_ptr<Page> buffer = track().newPage();
    EXPECT_TRUE(track().findAtOrBefore(before - 1, *buffer).isNull());
    TrackIterator records(_storage, PageType::Event);
    EventElement event;
    ASSERT_TRUE(records.first());
    ASSERT_TRUE(records.read(event));
    EXPECT_EQ(before, event.mediaID());

    // UINT64_MAX lies above every ID, so the cut empties the index, the calendar and the chain.
    track().overwrite(UINT64_MAX);
    EXPECT_TRUE(track().pageIndex().empty());
    EXPECT_TRUE(track().calendar().empty());
    EXPECT_FALSE(TrackIterator(_storage, PageType::Event).first());
}

TEST_F(EventTrackTest, TheCalendarKeepsTheLargestIDOfADate) {
    // The IDs need not come from frames here: only the calendar is looked at.
    writeEvent(10, kDay1, EventElement::Motion, 1);
    writeEvent(7, kDay1.addSeconds(5), EventElement::Motion, 1);
    writeEvent(12, kDay2, EventElement::Sensor, 1);
    EXPECT_EQ((std::map<Date, uint64_t>{{kDay1.date(), 10}, {kDay2.date(), 12}}), track().calendar());
    // Both kDay1 IDs, 10 and 7, lie below 11, so that date goes while 12 on kDay2 stays.
    track().overwrite(11);
    EXPECT_EQ((std::map<Date, uint64_t>{{kDay2.date(), 12}}), track().calendar());
}

TEST_F(EventTrackTest, TruncateAfterCutsTheBackOfTheIndex) {
    recordTwoDays();
    const std::vector<PageIndexEntry> pages = track().pageIndex();
    ASSERT_GE(pages.size(), 3u);
    // An event in the middle of the first page: every later event, including all of pages 1
    // onward, is cut.
    const uint64_t after = _events[kEventsPerPage / 2].mediaID();
    EventElement scratch;
    track().truncateAfter(after, scratch);

    const std::vector<PageIndexEntry> left = track().pageIndex();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(pages[0].pageNumber, left[0].pageNumber);
    EXPECT_EQ(pages[0].firstItemID, left[0].firstItemID);
    // The kept page now ends at the given ID instead of its old last ID.
    EXPECT_EQ(after, left[0].lastItemID);
    std::unique_ptr<Page> buffer = track().newPage();
    EXPECT_TRUE(track().findAtOrAfter(after + 1, *buffer).isNull());
    EXPECT_FALSE(track().findAtOrBefore(after, *buffer).isNull());
}

// One search: the query's filter, direction and limit; the expected events are found by
// filtering the written ones in the test.
struct SearchCase {
    const char* name;
    int fromSecond;  // seconds after kDay1; -1 leaves the bound unset
    int toSecond;
    uint32_t channels;
    uint32_t types;
    int32_t limit;
    EventQuery::Direction direction;
};

void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.name;
}

class EventSearchTest : public EventTrackTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(EventSearchTest, FindsTheEventsOfTheSectionThatPassTheFilter) {
    const SearchCase& c = GetParam();
    recordTwoDays();
    reopen();
    EventQuery query;
    // A second count of -1 becomes DateTime::Unset, which leaves that end of the interval open.
    const DateTime from = c.fromSecond < 0 ? DateTime::Unset : kDay1.addSeconds(c.fromSecond);
    const DateTime to = c.toSecond < 0 ? DateTime::Unset : kDay1.addSeconds(c.toSecond);
    query.interval = Interval(from, to);
    query.channelMask = c.channels;
    query.eventTypeMask = c.types;
    query.maxResults = c.limit;
    query.direction = c.direction;

    std::vector<int> matching;
    for (size_t n = 0; n < _events.size(); ++n) {
        const EventElement& event = _events[n];
        const bool inside =
            (from.isUnset() || !(event.dateTime() < from)) && (to.isUnset() || !(to < event.dateTime()));
        const uint32_t mask = event.mask().value();
        // An event with mask 0 matches any channel mask; any other mask must share a bit with it.
        const bool channel = mask == 0 || (mask & c.channels) != 0;
        // Bit (eventType % 32) of the type mask decides; for type 3 that is bit 3.
        const bool type = ((c.types >> (event.eventType() % 32)) & 1u) != 0;
        if (inside && channel && type) matching.push_back(static_cast<int>(n));
    }
    ASSERT_FALSE(matching.empty()) << "a case that matches nothing proves little";
    // Only strictly more matches than the limit count as a cut; a limit equal to the number of
    // matches is not reported.
    const bool cut = static_cast<int32_t>(matching.size()) > c.limit;
    if (cut) {
        const auto keep = static_cast<std::ptrdiff_t>(c.limit);
        // Next keeps the earliest limit events and Previous keeps the latest, both in write order,
        // because the results are compared in that order.
        matching = c.direction == EventQuery::Direction::Next
                       ? std::vector<int>(matching.begin(), matching.begin() + keep)
                       : std::vector<int>(matching.end() - keep, matching.end());
    }

    std::vector<EventElement> results;
    bool limitReached = false;
    track().elements(query, kSection, results, false, limitReached);
    EXPECT_EQ(matching, serialsOf(results));
    EXPECT_EQ(cut, limitReached);
}

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kMotionOrPanic = (1u << EventElement::Motion) | (1u << EventElement::Panic);
constexpr auto kNext = EventQuery::Direction::Next;
constexpr auto kPrevious = EventQuery::Direction::Previous;
// The offset of kDay2 in seconds, so that the cases can name day-two times in seconds after kDay1.
const int kDay2Second = static_cast<int>(kDay2.toEpochSeconds() - kDay1.toEpochSeconds());

INSTANTIATE_TEST_SUITE_P(
    Filters, EventSearchTest,
    ::testing::Values(SearchCase{"EverythingForward", -1, -1, kAll, kAll, 100000, kNext},
                      SearchCase{"EverythingBackward", -1, -1, kAll, kAll, 100000, kPrevious},
                      SearchCase{"BoundsAreInclusive", 1, 2, kAll, kAll, 100000, kNext},
                      SearchCase{"BoundsAreInclusiveBackward", 1, 2, kAll, kAll, 100000, kPrevious},
                      SearchCase{"UnsetFromIsOpen", -1, 1, kAll, kAll, 100000, kPrevious},
                      SearchCase{"UnsetToIsOpen", kDay2Second + 2, -1, kAll, kAll, 100000, kNext},
                      SearchCase{"ChannelMaskOrChannelZero", -1, -1, 2, kAll, 100000, kNext},
                      SearchCase{"TypeMask", -1, -1, kAll, kMotionOrPanic, 100000, kPrevious},
                      SearchCase{"AllFiltersTogether", 2, kDay2Second + 1, 4 | 8, kMotionOrPanic, 100000,
                                 kNext},
                      SearchCase{"LimitForward", -1, -1, kAll, kAll, 5, kNext},
                      SearchCase{"LimitBackward", -1, -1, kAll, kAll, 5, kPrevious},
                      SearchCase{"LimitOfOne", 1, 1, 1, kAll, 1, kNext}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(EventTrackTest, ALimitThatEqualsTheMatchesIsNotReported) {
    recordTwoDays();
    EventQuery query;
    query.interval = Interval(kDay1.addSeconds(1), kDay1.addSeconds(1));
    query.channelMask = 1;
    std::vector<EventElement> all;
    // Preset to true, so the test can see that elements clears it.
    bool limitReached = true;
    track().elements(query, kSection, all, false, limitReached);
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(limitReached);
    // A limit equal to the number of events just found, so the same events come back and no cut is
    // reported.
    query.maxResults = static_cast<int32_t>(all.size());
    std::vector<EventElement> again;
    track().elements(query, kSection, again, false, limitReached);
    EXPECT_EQ(serialsOf(all), serialsOf(again));
    EXPECT_FALSE(limitReached);
}

TEST_F(EventTrackTest, ContinuedSearchesPickUpBesideTheLastReturnedEvent) {
    recordTwoDays();
    for (const EventQuery::Direction direction : {kNext, kPrevious}) {
        SCOPED_TRACE(direction == kNext ? "next" : "previous");
        EventQuery query;
        query.direction = direction;
        // That is 21 results, one and a half frames' worth, so a page ends inside a group of 14
        // events that share a mediaID, and the next page must resume beside the exact event
        // returned last.
        query.maxResults = 3 * kEventsPerFrame / 2;  // pages of results that end inside a frame's events
        std::vector<int> found;
        std::vector<EventElement> results;
        bool limitReached = false;
        track().elements(query, kSection, results, false, limitReached);
        // The round cap ends the loop if a continuation never comes back empty.
        for (int round = 0; !results.empty() && round < 1000; ++round) {
            const std::vector<int> serials = serialsOf(results);
            if (direction == kNext) {
                found.insert(found.end(), serials.begin(), serials.end());
            } else {
                // Backward pages come newest first, and each page is in ascending order, so a page
                // is put in front of those already found.
                found.insert(found.begin(), serials.begin(), serials.end());
            }
            // Next continues after the last event of a page, and Previous before the first.
            query.lastEvent = direction == kNext ? results.back() : results.front();
            query.continueFrom = query.lastEvent.mediaID();
            results.clear();
            track().elements(query, kSection, results, true, limitReached);
        }
        std::vector<int> everything(_events.size());
        for (size_t n = 0; n < everything.size(); ++n) everything[n] = static_cast<int>(n);
        // Paging in either direction must visit every serial exactly once, in write order.
        EXPECT_EQ(everything, found);
    }
}

TEST_F(EventTrackTest, SectionZeroAndUnknownSectionsFindNothing) {
    recordTwoDays();
    EventQuery query;
    // Section 0, and a section that no event was written to.
    for (const uint32_t section : {0u, kSection + 1}) {
        std::vector<EventElement> results;
        // Preset to true, so that a search finding nothing must still clear the flag.
        bool limitReached = true;
        track().elements(query, section, results, false, limitReached);
        EXPECT_TRUE(results.empty()) << section;
        EXPECT_FALSE(limitReached) << section;
    }
}

}  // namespace
}  // namespace vorlan

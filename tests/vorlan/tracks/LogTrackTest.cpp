// The storage's own log in its LOG track: how messages are cut into records, how the one page
// wraps around once full, that the message numbers run on across opens, and when the storage
// keeps the log at all (a file storage only with its switch on).
#include "vorlan/tracks/LogTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/SystemException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/CurrentFileSystem.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/KeyFrameWriter.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/CircularPage.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;
using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::ManualClock;
using testing::Transfer;

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kRingSlots = (kPageSize - 128) / 64;  // 62
// Offset of the last slot: 128 + 61 × 64 = 4032, whose 64 bytes end at 4096, the end of the page.
constexpr uint32_t kLastSlot = 128 + (kRingSlots - 1) * 64;

FormatParameters smallPages() {
    FormatParameters parameters;
    parameters.pageSize = kPageSize;
    // With this recorder type the format line in the log begins "[FORMAT-BKUP]", as the
    // open-and-close test expects.
    parameters.recorderType = RecorderType::Backup;
    return parameters;
}

bool startsWith(const std::string& text, const std::string& start) {
    // rfind from position 0 can match only at the start, so this is true exactly when text begins
    // with start, and always for an empty start.
    return text.rfind(start, 0) == 0;
}

class StorageLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("log.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + 64ull * kPageSize);
        // A manual clock makes record times predictable: each record's time must equal
        // _clock.now() at the moment of logging.
        _storage.setClock(&_clock);
    }
    void TearDown() override { _storage.close(false); }

    void format(bool logSwitch) {
        // The switch is set before open and format, so both run with the log already on or off.
        _storage.setStorageLogEnabled(logSwitch);
        ASSERT_FALSE(_storage.open(_path));
        _storage.format(smallPages());
    }
    // The log track's current page is cast to CircularPage unchecked, so this is used only while
    // the log track has a page.
    CircularPage& ring() { return static_cast<CircularPage&>(*_storage.logTrack().currentPage()); }
    // The records of the ring, oldest first.
    std::vector<LogElement> records() {
        std::vector<LogElement> result;
        CircularPage& page = ring();
        for (uint32_t i = 0; i < page.itemCount(); ++i) {
            LogElement record;
            // offsetOf maps the i-th record, counted from the oldest, to its byte offset, so the
            // result comes out oldest first even after the ring wraps.
            record.read(page.buffer(), page.offsetOf(i));
            result.push_back(record);
        }
        return result;
    }
    // The messages of the file as a separate read-only look finds them.
    std::vector<LogTrack::Message> messagesOnDevice() {
        FileStorage reader;
        EXPECT_TRUE(reader.openReadOnly(_path));
        std::vector<LogTrack::Message> messages = reader.logMessages();
        reader.close(false);
        return messages;
    }
    static std::vector<std::string> texts(const std::vector<LogTrack::Message>& messages) {
        std::vector<std::string> result;
        for (const LogTrack::Message& message : messages) result.push_back(message.text);
        return result;
    }

    testing::TemporaryDirectory _directory;
    std::string _path;
    ManualClock _clock{DateTime(2026, 3, 4, 5, 6, 7)};
    // The tests install fault-injecting file systems while the storage is open.
    testing::CurrentFileSystem _currentFileSystem;
    FileStorage _storage{_currentFileSystem};
};

TEST_F(StorageLogTest, AMessageIsCutIntoChunksOfOneNumberAndTime) {
    format(true);
    struct Case {
        size_t length;
        std::vector<size_t> chunks;  // characters of each record, chunk index 0, 1, ...
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {47, {47}}, {48, {47, 1}}, {100, {47, 47, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        // Letters cycle from a to z, so joining the chunks in the wrong order would not give back
        // the text.
        for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        const uint32_t countBefore = ring().itemCount();
        const uint32_t numberBefore = _storage.logTrack().messageCounter();
        // Each case logs at its own time, so a record stamped with an earlier case's time fails
        // the check below.
        _clock.advance(1000);

        // The second argument comes back as each record's kind.
        _storage.log(text.c_str(), 2, false);

        EXPECT_EQ(numberBefore + 1, _storage.logTrack().messageCounter()) << "an empty text counts too";
        // The five cases add 0 + 1 + 1 + 2 + 3 = 7 records to a ring of 62. Nothing wraps, so the
        // new records start at index countBefore.
        ASSERT_EQ(countBefore + c.chunks.size(), ring().itemCount());
        const std::vector<LogElement> all = records();
        std::string joined;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const LogElement& record = all[countBefore + i];
            EXPECT_EQ(i, record.chunkIndex());
            EXPECT_EQ(c.chunks[i], std::string(record.text()).size());
            EXPECT_EQ(numberBefore + 1, record.messageNumber());
            EXPECT_EQ(_clock.now(), record.dateTime());
            EXPECT_EQ(2, record.kind());
            joined += record.text();
        }
        EXPECT_EQ(text, joined);
        // An empty text leaves no record, so logMessages has no entry for it to check.
        if (!c.chunks.empty()) {
            EXPECT_EQ(text, _storage.logMessages().back().text);
            EXPECT_EQ(numberBefore + 1, _storage.logMessages().back().number);
        }
    }
}

TEST_F(StorageLogTest, AFullRingReplacesItsOldestRecordAndWraps) {
    format(true);
    uint32_t logged = 0;
    while (ring().itemCount() < kRingSlots) _storage.log(("fill " + std::to_string(++logged)).c_str());
    // The ring holds 62 records, and its oldest sits in the first slot, at offset 128.
    ASSERT_EQ(128u, ring().firstItemOffset());
    ASSERT_EQ(128u, ring().lastItemOffset()) << "the next record goes where the oldest is";

    // The oldest record's slot, after each further message of one chunk.
    std::vector<std::string> expected;
    // Each further message replaces the oldest record. After one message the oldest is at 192 =
    // 128 + 64, after 61 it is at kLastSlot, and after 62 it wraps back to 128.
    for (uint32_t extra = 1; extra <= kRingSlots; ++extra) {
        expected.push_back("more " + std::to_string(extra));
        _storage.log(expected.back().c_str());
        SCOPED_TRACE(extra);
        EXPECT_EQ(kRingSlots, ring().itemCount());
        if (extra == 1) {
            EXPECT_EQ(192u, ring().firstItemOffset());
        } else if (extra == kRingSlots - 1) {
            EXPECT_EQ(kLastSlot, ring().firstItemOffset());
        } else if (extra == kRingSlots) {
            EXPECT_EQ(128u, ring().firstItemOffset()) << "wrapped after the last slot";
        }
    }
    EXPECT_EQ(expected, texts(_storage.logMessages())) << "every earlier message went, oldest first";
    const std::optional<TrackListItem> entry = _storage.trackRegistry().find(PageType::Log);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->firstPage(), entry->lastPage()) << "the log never grows beyond one page";
}

TEST_F(StorageLogTest, AMessageLongerThanTheRingKeepsWhatTheRingHolds) {
    format(true);
    // 62 × 47 + 100 = 3014 characters would take 65 records. The ring holds 62, so the first 2914
    // characters stay and the last 100 are lost.
    const std::string text(kRingSlots * 47 + 100, 'x');
    _storage.log(text.c_str());
    ASSERT_EQ(kRingSlots, ring().itemCount());
    const std::vector<LogTrack::Message> messages = _storage.logMessages();
    ASSERT_EQ(1u, messages.size()) << "the message does not overwrite its own start";
    EXPECT_EQ(text.substr(0, kRingSlots * 47), messages.front().text);
}

TEST_F(StorageLogTest, OpenFormatAndCloseLinesSurviveAndNumbersRunOn) {
    format(true);
    _storage.log("between", 3, false);
    ASSERT_TRUE(_storage.close(true));

    std::vector<LogTrack::Message> first = messagesOnDevice();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(startsWith(first.front().text, "[FORMAT-BKUP] id: ")) << first.front().text;
    EXPECT_NE(std::string::npos, first.front().text.find("page_size: 4096")) << first.front().text;
    // Numbering starts at 1 with the format line.
    EXPECT_EQ(1u, first.front().number);
    const std::vector<std::string> lines = texts(first);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "between"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("CLOSE] flush = true") != std::string::npos;
    }));
    // Message numbers rise by one from each message to the next, with no gap or repeat.
    for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i - 1].number + 1, first[i].number) << i;

    // The same file storage object opens again with its switch still on.
    ASSERT_TRUE(_storage.open(_path));
    ASSERT_TRUE(_storage.close(true));
    const std::vector<LogTrack::Message> second = messagesOnDevice();
    ASSERT_GT(second.size(), first.size());
    const LogTrack::Message& opened = second[first.size()];
    EXPECT_TRUE(startsWith(opened.text, "[OPEN] " + _path + " time_stamp_basis = ")) << opened.text;
    EXPECT_EQ(first.back().number + 1, opened.number) << "the counter continues from the newest record";
    EXPECT_TRUE(startsWith(second.back().text, "[")) << second.back().text;
    EXPECT_NE(std::string::npos, second.back().text.find("CLOSE] flush = true"));
}

TEST_F(StorageLogTest, TheOpenCheckAndTheVerifierPassAStorageWithInfoAndLog) {
    format(true);
    // 100 one-line messages overrun the 62-record ring, so only the newest survive. Every tenth
    // call passes true as its third argument.
    for (int i = 0; i < 100; ++i) _storage.log(("line " + std::to_string(i)).c_str(), 3, i % 10 == 0);
    _storage.writeInfo("model", "KV-1", true);
    ASSERT_TRUE(_storage.close(true));

    FileStorage reader;
    ASSERT_TRUE(reader.openReadOnly(_path)) << "the open check passes";
    EXPECT_TRUE(reader.trackRegistry().hasTrack(PageType::Log));
    EXPECT_TRUE(reader.trackRegistry().hasTrack(PageType::Info));
    StorageVerifier verifier(reader);
    const std::optional<StorageFault> fault = verifier.verify();
    // gtest evaluates the streamed text only when the expectation fails, so fault->text() is
    // reached only when a fault is present.
    EXPECT_FALSE(fault) << fault->text();
    EXPECT_EQ(2u, verifier.summaries().size());
    EXPECT_EQ("KV-1", reader.info("model").value_or("?"));
    const std::vector<LogTrack::Message> messages = reader.logMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ("line 99", messages[messages.size() - 2].text);
    EXPECT_EQ("[" + _path + ", CLOSE] flush = true", messages.back().text);
    reader.close(false);
}

TEST_F(StorageLogTest, ARecordingWithTheLogOnHoldsTogether) {
    format(true);
    testing::KeyFrameWriter writer(_storage, 700);
    // 300 one-second frames starting one minute before midnight run for five minutes and cross
    // into the next day.
    const DateTime start(2026, 3, 4, 23, 59, 0);
    for (int32_t i = 0; i < 300; ++i) {
        PagePosition indexed;
        writer.write(start.addSeconds(i), 1, indexed);
    }
    ASSERT_GT(_storage.trackRegistry().items().size(), 3u);
    ASSERT_TRUE(_storage.close(true));
    // Once more, so that the tracks' init lines reach the log too.
    ASSERT_TRUE(_storage.open(_path));
    ASSERT_TRUE(_storage.close(true));

    FileStorage reader;
    ASSERT_TRUE(reader.openReadOnly(_path));
    const std::optional<StorageFault> fault = StorageVerifier(reader).verify();
    EXPECT_FALSE(fault) << fault->text();
    const std::vector<std::string> lines = texts(reader.logMessages());
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return startsWith(line, start); });
    };
    EXPECT_TRUE(has("Storage::recordingSectionChanged(): ")) << "a flushed line of a track's work";
    EXPECT_TRUE(has("Track::init() WRITE page#=")) << "lines of the tracks' init at open";
    reader.close(false);
}

TEST_F(StorageLogTest, AFileStorageWithTheSwitchOffKeepsNoLog) {
    format(false);
    EXPECT_FALSE(_storage.isStorageLogEnabled());
    _storage.log("not kept", 2, true);
    // Neither the explicit log call nor this section change produces a log line while the switch
    // is off.
    _storage.recordingSectionChanged(1);
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    // After a reopen with the switch still off, none of the calls above has created a log track.
    EXPECT_FALSE(_storage.trackRegistry().hasTrack(PageType::Log));
    EXPECT_TRUE(_storage.logMessages().empty());
    ASSERT_TRUE(_storage.close(true));
    // The file itself, read apart from _storage, holds no log messages either.
    EXPECT_TRUE(messagesOnDevice().empty());
}

TEST_F(StorageLogTest, AReadOnlyOpenWritesNoLog) {
    format(false);
    ASSERT_TRUE(_storage.close(true));
    FileStorage reader;
    reader.setStorageLogEnabled(true);
    // The reader's switch is on, yet the read-only open keeps it from creating a log track when it
    // logs.
    ASSERT_TRUE(reader.openReadOnly(_path));
    reader.log("not kept", 2, true);
    EXPECT_FALSE(reader.trackRegistry().hasTrack(PageType::Log));
    reader.close(true);
}

TEST_F(StorageLogTest, WithoutALogPageOrAFreePageTheLineIsOnlyTraced) {
    format(false);
    while (_storage.freePageCount() > 0) ASSERT_NE(0u, _storage.allocatePage(PageType::Data));
    // The switch goes on only after a format with it off, so no log page exists and every free
    // page is already taken.
    _storage.setStorageLogEnabled(true);
    CapturingTraceSink trace;

    _storage.log("nowhere to go", 2, true);

    // The line is still traced, wrapped in "<VORLAN LOG: ...>", alongside the report that it
    // cannot be logged.
    EXPECT_TRUE(trace.contains("<VORLAN LOG: nowhere to go>"));
    EXPECT_TRUE(trace.contains("CAN'T LOG: there is no log page and no free page also."));
    EXPECT_FALSE(_storage.trackRegistry().hasTrack(PageType::Log));
}

TEST_F(StorageLogTest, ALogWriteThatFailsIsSwallowed) {
    format(true);
    CapturingTraceSink trace;
    {
        // The injected faults last only as long as fileSystem lives in this block. The log call
        // after the block reaches the device again.
        FaultInjectingFileSystem fileSystem;
        Fault everyWrite;
        everyWrite.count = -1;
        fileSystem.inject(everyWrite);
        // The failed device write stays inside log: no exception leaves it, and a CAN'T LOG line
        // is traced instead.
        EXPECT_NO_THROW(_storage.log("lost on the device", 2, true));
    }
    EXPECT_TRUE(trace.contains("CAN'T LOG: "));
    // The line stays in the ring and goes out with the next flush of the log.
    _storage.log("next", 2, true);
    ASSERT_TRUE(_storage.close(true));
    const std::vector<std::string> lines = texts(messagesOnDevice());
    // Both the message whose write failed and the later one are on the device after the flush at
    // close.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "lost on the device"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "next"));
}

}  // namespace
}  // namespace vorlan

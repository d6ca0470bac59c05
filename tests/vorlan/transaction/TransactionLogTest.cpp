// The journal form and the text form of every record kind, and decoding of damaged records.
#include "vorlan/transaction/TransactionLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/VorlanException.h"
#include "tests/vorlan/transaction/TransactionTestSupport.h"
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"
#include "vorlan/transaction/AppendFreePageTransactionLog.h"
#include "vorlan/transaction/DeleteTrackTransactionLog.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;
using Factory = std::function<std::unique_ptr<TransactionLog>(Storage&)>;

// Renders the record's text form through its own toString into a 256-byte formatting buffer; every
// record text in these tests fits well below that.
std::string textOf(const TransactionLog& log) {
    FormatableBuffer<256> text;
    log.toString(text);
    return text.text();
}

// The record's journal form in a buffer of the given byte order.
Bytes encode(const TransactionLog& log, uint32_t byteOrder) {
    // The buffer is exactly the record's size and prefilled with 0xEE, so a byte the record
    // forgets to write still shows as 0xEE in the comparison, and one it writes past the end makes
    // write raise.
    Bytes bytes(log.size(), 0xEE);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder);
    log.write(buffer);
    // A write at the cursor must advance it by exactly size(), which is how a journal places the
    // next record right behind this one.
    EXPECT_EQ(log.size(), buffer.position());
    return bytes;
}

// VorlanException code; -1 for any other Exception; 0 when nothing was raised.
int32_t codeOf(const std::function<void()>& action) {
    // A VorlanException returns its own code and any other Exception returns -1, so the tests can
    // tell a journal error from a plain short-buffer failure.
    try {
        action();
    } catch (const VorlanException& e) {
        return e.code();
    } catch (const Exception&) {
        return -1;
    }
    return 0;
}

// Fixture over the shared transaction test support; its _storage is what every record is built
// against.
class TransactionLogTest : public testing::TransactionFixture {
protected:
    // addTrack is given the Timeline track's two ends, 2 with stamp 77 and 3 with stamp 99, which
    // the expected texts later show as "prev 2:77" and "prev 3:99".
    void SetUp() override {
        TransactionFixture::SetUp();
        // Kinds 4 and 5 take their previous ends from here.
        addTrack(PageType::Timeline, 2, 77, 3, 99);
    }
};

// One record kind: how to build it with values, how to build it blank for reading, its exact bytes
// in each byte order, and its text.
struct EncodingCase {
    const char* name;
    Factory make;
    Factory makeEmpty;  // the form a journal reader starts from
    Bytes littleEndian;
    Bytes bigEndian;
    const char* text;
};

// Every record starts with a two-byte kind (2 extract, 3 append, 4 last, 5 first, 6 delete, 7
// interval) in the buffer's order, then its fields; four-letter type tags are copied as characters
// in both orders, e.g. UpdateTrackLast below is 4, TIML, prev page 3, prev stamp 0x63 = 99, page
// 5, stamp 0x4D2 = 1234.
std::vector<EncodingCase> encodingCases() {
    return {
        {"ExtractFreePage",
         [](Storage& s) { return std::make_unique<ExtractFreePageTransactionLog>(s, 7); },
         [](Storage& s) { return std::make_unique<ExtractFreePageTransactionLog>(s); },
         {0x02, 0x00, 0x07, 0x00, 0x00, 0x00},
         {0x00, 0x02, 0x00, 0x00, 0x00, 0x07},
         "ExtractFreePage 7"},
        {"AppendFreePage",
         [](Storage& s) { return std::make_unique<AppendFreePageTransactionLog>(s, 12); },
         [](Storage& s) { return std::make_unique<AppendFreePageTransactionLog>(s); },
         {0x03, 0x00, 0x0C, 0x00, 0x00, 0x00},
         {0x00, 0x03, 0x00, 0x00, 0x00, 0x0C},
         "AppendFreePage 12"},
        {"UpdateTrackLast",
         [](Storage& s) {
             // The previous end 3:99 is not passed in; the record takes it from the track registry
             // filled in SetUp.
             return std::make_unique<UpdateTrackLastTransactionLog>(s, PageType::Timeline, 5, 1234);
         },
         [](Storage& s) { return std::make_unique<UpdateTrackLastTransactionLog>(s); },
         {0x04, 0x00, 'T',  'I',  'M',  'L',  0x03, 0x00, 0x00, 0x00, 0x63,
          0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xD2, 0x04, 0x00, 0x00},
         {0x00, 0x04, 'T',  'I',  'M',  'L',  0x00, 0x00, 0x00, 0x03, 0x00,
          0x00, 0x00, 0x63, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x04, 0xD2},
         "UpdateTrackLast TIML 5:1234, prev 3:99"},
        {"UpdateTrackLast of a new track",
         [](Storage& s) {
             // No Event track exists, so the previous end is written as 0:0; the stamp 0xFFFFFFFE
             // appears in the text as the unsigned 4294967294.
             return std::make_unique<UpdateTrackLastTransactionLog>(s, PageType::Event, 8, 0xFFFFFFFE);
         },
         [](Storage& s) { return std::make_unique<UpdateTrackLastTransactionLog>(s); },
         {0x04, 0x00, 'E',  'V',  'N',  'T',  0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF},
         {0x00, 0x04, 'E',  'V',  'N',  'T',  0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFE},
         "UpdateTrackLast EVNT 8:4294967294, prev 0:0"},
        {"UpdateTrackFirst",
         [](Storage& s) {
             // UpdateTrackFirst takes the track's first end (2:77, 0x4D) as its previous value;
             // the stamp 0x01020304 makes the byte order visible, printing as 16909060.
             return std::make_unique<UpdateTrackFirstTransactionLog>(s, PageType::Timeline, 4, 0x01020304);
         },
         [](Storage& s) { return std::make_unique<UpdateTrackFirstTransactionLog>(s); },
         {0x05, 0x00, 'T',  'I',  'M',  'L',  0x02, 0x00, 0x00, 0x00, 0x4D,
          0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01},
         {0x00, 0x05, 'T',  'I',  'M',  'L',  0x00, 0x00, 0x00, 0x02, 0x00,
          0x00, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04},
         "UpdateTrackFirst TIML 4:16909060, prev 2:77"},
        {"DeleteTrack",
         [](Storage& s) { return std::make_unique<DeleteTrackTransactionLog>(s, PageType::Event); },
         [](Storage& s) { return std::make_unique<DeleteTrackTransactionLog>(s); },
         {0x06, 0x00, 'E', 'V', 'N', 'T'},
         {0x00, 0x06, 'E', 'V', 'N', 'T'},
         "RemoveTrack EVNT"},
        {"AppendFreePageInterval",
         [](Storage& s) { return std::make_unique<AppendFreePageIntervalTransactionLog>(s, 5, 9); },
         [](Storage& s) { return std::make_unique<AppendFreePageIntervalTransactionLog>(s); },
         {0x07, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00},
         {0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09},
         "AppendFreePageInterval 5~9"},
    };
}

// Each kind must match the hand-written bytes and text, so an encoding change shows up here as a
// byte mismatch, not just as a failed round trip.
TEST_F(TransactionLogTest, RecordsEncodeAsWrittenByHandInBothByteOrders) {
    for (const EncodingCase& c : encodingCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TransactionLog> log = c.make(_storage);
        EXPECT_EQ(c.littleEndian.size(), log->size());
        // The payload is everything after the two-byte kind.
        EXPECT_EQ(log->size() - 2, log->payloadSize());
        EXPECT_EQ(c.text, textOf(*log));
        EXPECT_EQ(c.littleEndian, encode(*log, ByteOrder::LittleEndian));
        EXPECT_EQ(c.bigEndian, encode(*log, ByteOrder::BigEndian));
    }
}

// Blank records read the hand-written bytes back; re-encoding them proves every field was
// restored, including the previous ends that a blank record cannot get from the registry.
TEST_F(TransactionLogTest, RecordsDecodeWhatTheyEncode) {
    for (const EncodingCase& c : encodingCases()) {
        for (uint32_t order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
            SCOPED_TRACE(std::string(c.name) + (order == ByteOrder::LittleEndian ? " little" : " big"));
            const Bytes& expected = order == ByteOrder::LittleEndian ? c.littleEndian : c.bigEndian;
            // Three bytes in front, so that offsets and the cursor are not 0 by chance.
            Bytes bytes(3 + expected.size(), 0xEE);
            // The record occupies bytes 3 to the end, after three 0xEE filler bytes.
            std::copy(expected.begin(), expected.end(), bytes.begin() + 3);
            Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), order);

            const std::unique_ptr<TransactionLog> atOffset = c.makeEmpty(_storage);
            // Reading at an explicit offset uses that absolute position and must not move the
            // cursor, which stays at 0.
            atOffset->read(buffer, 3);
            EXPECT_EQ(0u, buffer.position()) << "reading at an offset leaves the cursor";
            EXPECT_EQ(expected, encode(*atOffset, order));
            EXPECT_EQ(c.text, textOf(*atOffset));

            const std::unique_ptr<TransactionLog> atCursor = c.makeEmpty(_storage);
            // Reading at the cursor starts at 3 and must consume the whole record, leaving the
            // cursor at the buffer's end.
            buffer.setPosition(3);
            atCursor->read(buffer);
            EXPECT_EQ(bytes.size(), buffer.position());
            EXPECT_EQ(expected, encode(*atCursor, order));
        }
    }
}

// The 10-byte interval record written at offset 3 fills bytes 3 to 12; bytes 0 to 2 and 13 must
// keep their 0xEE, and the cursor set to 1 must stay there.
TEST_F(TransactionLogTest, WritingAtAnOffsetLeavesTheCursorAndTheBytesAround) {
    const std::unique_ptr<TransactionLog> log =
        std::make_unique<AppendFreePageIntervalTransactionLog>(_storage, 5, 9);
    Bytes bytes(14, 0xEE);
    Buffer buffer(bytes.data(), 14, ByteOrder::LittleEndian);
    buffer.setPosition(1);
    log->write(buffer, 3);
    EXPECT_EQ(1u, buffer.position());
    const Bytes expected = {0xEE, 0xEE, 0xEE, 0x07, 0x00, 0x05, 0x00,
                            0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xEE};
    EXPECT_EQ(expected, bytes);
}

TEST_F(TransactionLogTest, CutRecordsRaiseAndChangeNothing) {
    // FlushPage is not among the encoding cases because its payload is a page header, so it needs
    // a real page, created here as Media page 42.
    Page page = newPage();
    page.create(PageType::Media, 42, 64, 0, 0, nullptr);
    struct Kind {
        std::string name;
        Factory make;
        Factory makeEmpty;
    };
    std::vector<Kind> kinds = {
        {"FlushPage",
         [&page](Storage& s) { return std::make_unique<FlushPageTransactionLog>(s, &page, false, false); },
         [](Storage& s) { return std::make_unique<FlushPageTransactionLog>(s); }}};
    // All the other kinds are added to FlushPage's entry here.
    for (const EncodingCase& c : encodingCases()) kinds.push_back({c.name, c.make, c.makeEmpty});

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<TransactionLog> log = kind.make(_storage);
        const Bytes record = encode(*log, ByteOrder::LittleEndian);

        // Every cut of the record, down to nothing, in a buffer that ends where the cut does, read
        // into a record of the kind that holds other values.
        const std::unique_ptr<TransactionLog> reader = kind.makeEmpty(_storage);
        // The blank reader's own encoding, kept to prove that no failed read touched a field.
        const Bytes before = encode(*reader, ByteOrder::LittleEndian);
        // Lengths run from 0 up to one byte short of the whole record, so every cut inside the
        // kind or a field is covered.
        for (size_t length = 0; length < record.size(); ++length) {
            Bytes cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
            Buffer buffer(cut.data(), static_cast<uint32_t>(cut.size()), ByteOrder::LittleEndian);
            // A short buffer must raise a plain Exception (-1), never a journal error, both at an
            // offset and at the cursor.
            EXPECT_EQ(-1, codeOf([&] { reader->read(buffer, 0); })) << length << " bytes";
            EXPECT_EQ(-1, codeOf([&] { reader->read(buffer); })) << length << " bytes";
            // A failed cursor read leaves the cursor where it was, at 0.
            EXPECT_EQ(0u, buffer.position());
            // readPayload starts after the two-byte kind, so it is only tried once the kind fits
            // in the cut.
            if (length >= 2) {
                EXPECT_EQ(-1, codeOf([&] { reader->readPayload(buffer, 2); })) << length << " bytes";
            }
        }
        EXPECT_EQ(before, encode(*reader, ByteOrder::LittleEndian)) << "no field was changed";

        Bytes full = record;
        Buffer buffer(full.data(), static_cast<uint32_t>(full.size()), ByteOrder::LittleEndian);
        EXPECT_EQ(-1, codeOf([&] { reader->read(buffer, 0xFFFFFFF0u); })) << "an offset that wraps";
        // At offset 1 the full buffer holds one byte too few.
        EXPECT_EQ(-1, codeOf([&] { reader->read(buffer, 1); }));
        EXPECT_EQ(before, encode(*reader, ByteOrder::LittleEndian));

        // A buffer one byte too short takes nothing.
        Bytes small(record.size() - 1, 0xEE);
        Buffer smallBuffer(small.data(), static_cast<uint32_t>(small.size()), ByteOrder::LittleEndian);
        // Writing must check room before touching a byte, at the cursor and at an offset alike.
        EXPECT_EQ(-1, codeOf([&] { log->write(smallBuffer); }));
        EXPECT_EQ(-1, codeOf([&] { log->write(smallBuffer, 0); }));
        smallBuffer.setPosition(2);
        EXPECT_EQ(-1, codeOf([&] { log->writePayload(smallBuffer); }));
        EXPECT_EQ(Bytes(small.size(), 0xEE), small);
        EXPECT_EQ(2u, smallBuffer.position());
    }
}

// Records that decode cleanly but name impossible values must raise JournalError; in this storage
// pages 1 to 64 (0x40) are accepted while 0 and 65 (0x41) are not.
TEST_F(TransactionLogTest, RecordsThatCannotBelongToTheStorageAreJournalErrors) {
    const Factory extract = [](Storage& s) { return std::make_unique<ExtractFreePageTransactionLog>(s); };
    const Factory append = [](Storage& s) { return std::make_unique<AppendFreePageTransactionLog>(s); };
    const Factory last = [](Storage& s) { return std::make_unique<UpdateTrackLastTransactionLog>(s); };
    const Factory first = [](Storage& s) { return std::make_unique<UpdateTrackFirstTransactionLog>(s); };
    const Factory interval = [](Storage& s) {
        return std::make_unique<AppendFreePageIntervalTransactionLog>(s);
    };
    const Factory flush = [](Storage& s) { return std::make_unique<FlushPageTransactionLog>(s); };
    // A FlushPage record is kind 1, a four-byte page number and a 128-byte header: 2 + 4 + 128 =
    // 134 bytes, zero-filled here.
    Bytes flushPage0 = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    flushPage0.resize(134, 0);
    Bytes flushPage64 = {0x01, 0x00, 0x40, 0x00, 0x00, 0x00};
    flushPage64.resize(134, 0);
    // Each case names the blank record that reads the bytes and the code expected from the read, 0
    // meaning success.
    const struct {
        const char* what;
        Factory make;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"another kind", extract, {0x03, 0x00, 0x07, 0x00, 0x00, 0x00}, VorlanError::JournalError},
        {"an unknown kind", append, {0x63, 0x00, 0x07, 0x00, 0x00, 0x00}, VorlanError::JournalError},
        {"page 0", extract, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, VorlanError::JournalError},
        {"beyond the storage", append, {0x03, 0x00, 0x41, 0x00, 0x00, 0x00}, VorlanError::JournalError},
        {"the last page", append, {0x03, 0x00, 0x40, 0x00, 0x00, 0x00}, 0},
        {"flush of page 0", flush, flushPage0, VorlanError::JournalError},
        {"flush of the last page", flush, flushPage64, 0},
        {"new last page 0",
         last,
         {0x04, 0x00, 'T', 'I', 'M', 'L', 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         VorlanError::JournalError},
        {"previous page beyond",
         last,
         {0x04, 0x00, 'T', 'I', 'M', 'L', 0x41, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0},
         VorlanError::JournalError},
        {"no previous page",
         last,
         {0x04, 0x00, 'T', 'I', 'M', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0},
         0},
        {"new first page beyond",
         first,
         {0x05, 0x00, 'T', 'I', 'M', 'L', 2, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0},
         VorlanError::JournalError},
        {"interval from 0", interval, {0x07, 0x00, 0, 0, 0, 0, 5, 0, 0, 0}, VorlanError::JournalError},
        {"interval backwards", interval, {0x07, 0x00, 9, 0, 0, 0, 5, 0, 0, 0}, VorlanError::JournalError},
        {"interval beyond", interval, {0x07, 0x00, 5, 0, 0, 0, 0x41, 0, 0, 0}, VorlanError::JournalError},
        {"interval of four billion pages",
         interval,
         {0x07, 0x00, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         VorlanError::JournalError},
        {"interval of the whole storage", interval, {0x07, 0x00, 1, 0, 0, 0, 0x40, 0, 0, 0}, 0},
    };
    // Each case gets a fresh blank record, so a field changed by an earlier case cannot hide a
    // change here.
    for (const auto& c : cases) {
        const std::unique_ptr<TransactionLog> log = c.make(_storage);
        const Bytes before = encode(*log, ByteOrder::LittleEndian);
        Bytes bytes = c.bytes;
        Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), ByteOrder::LittleEndian);
        EXPECT_EQ(c.code, codeOf([&] { log->read(buffer, 0); })) << c.what;
        // A rejected record must keep every field it had before the read, while an accepted one
        // must re-encode to exactly the bytes it read.
        if (c.code != 0) {
            EXPECT_EQ(before, encode(*log, ByteOrder::LittleEndian)) << c.what << ": no field was changed";
        } else {
            EXPECT_EQ(c.bytes, encode(*log, ByteOrder::LittleEndian)) << c.what;
        }
    }
}

// The record copies the page header when it is made, so later changes to the page do not reach the
// journal.
TEST_F(TransactionLogTest, FlushPageKeepsTheHeaderAsItWasWhenMade) {
    Page page = newPage();
    page.create(PageType::Media, 42, 64, 0, 0, nullptr);
    page.setChecksum(0x11223344);
    page.setItemCount(3);
    // The first 128 bytes of the page's block are its header, taken here before the record exists.
    Bytes header(page.buffer().at(0, 128), page.buffer().at(0, 128) + 128);

    FlushPageTransactionLog log(_storage, &page, false, false);
    // The record made just above must keep item count 3, not 9.
    page.setItemCount(9);  // after the record was made

    // 134 = 2 kind bytes + 4 page-number bytes + 128 header bytes; the payload is 132.
    EXPECT_EQ(134u, log.size());
    EXPECT_EQ(132u, log.payloadSize());
    const Bytes little = encode(log, ByteOrder::LittleEndian);
    // Kind 1 and page 42 (0x2A), little-endian.
    const Bytes kindAndPage = {0x01, 0x00, 0x2A, 0x00, 0x00, 0x00};
    EXPECT_EQ(kindAndPage, Bytes(little.begin(), little.begin() + 6));
    EXPECT_EQ(header, Bytes(little.begin() + 6, little.end()));
    // The header is in the page byte order (little-endian here) whatever the journal's order.
    EXPECT_EQ((Bytes{'M', 'D', 'E', 'A'}), Bytes(little.begin() + 6, little.begin() + 10));
    // Item count 3 at header offset 20 and the checksum 0x11223344 at offset 60, both
    // little-endian.
    EXPECT_EQ((Bytes{0x03, 0x00, 0x00, 0x00}), Bytes(little.begin() + 6 + 20, little.begin() + 6 + 24));
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11}), Bytes(little.begin() + 6 + 60, little.begin() + 6 + 64));

    const Bytes big = encode(log, ByteOrder::BigEndian);
    EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x2A}), Bytes(big.begin(), big.begin() + 6));
    EXPECT_EQ(header, Bytes(big.begin() + 6, big.end()));
}

// Only the headerOnly flag changes the text; the full flag leaves it as "FlushPage 42".
TEST_F(TransactionLogTest, FlushPageTextShowsTheHeaderOnlyFlag) {
    Page page = newPage();
    page.create(PageType::Media, 42, 64, 0, 0, nullptr);
    const struct {
        bool headerOnly;
        bool full;
        const char* text;
    } cases[] = {
        {true, false, "FlushPage 42[header only]"},
        {false, false, "FlushPage 42"},
        {false, true, "FlushPage 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, textOf(FlushPageTransactionLog(_storage, &page, c.headerOnly, c.full)));
    }
}

}  // namespace
}  // namespace vorlan

/*
 * Checks how SuperBlock decodes, validates, formats and writes back the block at the start of a
 * storage file. The fixture creates an empty file in a temporary directory and hands the same
 * handle to SuperBlock for both reading and writing. Tests build a valid block byte by byte with
 * big-endian helpers, patch single fields, write the block at offset 0 and load it. Transfers are
 * observed through FaultInjectingFileSystem, and failures are injected through it. Two small tests
 * at the end check PagePosition bounds and PageType codes and kinds.
 */
#include "vorlan/pager/SuperBlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/IOException.h"
#include "foundation/Random.h"
#include "platform/IFileSystem.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {
namespace {

using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;
using testing::Transfer;

// Deterministic random source installed through Random::setSource in the format test. Each next()
// returns the current value and then adds one, starting at 0xA1B2C3D0, so the fifth draw is
// 0xA1B2C3D4. Unsigned arithmetic wraps at the top of the range.
class SequenceSource : public IRandomSource {
public:
    uint32_t next() override { return _next++; }

private:
    uint32_t _next = 0xA1B2C3D0;
};

// Most significant byte first, so 4096 becomes 00 00 10 00. There is no bounds check: offset + 4
// must not exceed bytes.size().
void putBE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// High word first, then low word, so 500 becomes 00 00 00 00 00 00 01 F4.
void putBE64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    putBE32(bytes, offset, static_cast<uint32_t>(value >> 32));
    putBE32(bytes, offset + 4, static_cast<uint32_t>(value));
}

// A storage file with a super block written byte by byte, loaded through a real handle.
class SuperBlockTest : public ::testing::Test {
protected:
    // O_CREAT leaves a new empty file, so a test that writes nothing reads an all-zero block
    // through readBlock. The ASSERT ends the test before any SuperBlock touches a bad handle.
    void SetUp() override {
        _path = _directory.file("storage.kvf");
        _handle = IFileSystem::current().open(_path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(_handle, 0);
    }
    void TearDown() override { IFileSystem::current().close(_handle); }

    // The write always goes to offset 0. An ASSERT failure here returns from this helper only, so
    // the calling test carries on.
    void writeBlock(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  IFileSystem::current().pwrite(_handle, bytes.data(), bytes.size(), 0));
    }
    std::vector<uint8_t> readBlock() {
        // Zeros where the file is shorter than a block.
        std::vector<uint8_t> bytes(SuperBlock::Size, 0);
        EXPECT_GE(IFileSystem::current().pread(_handle, bytes.data(), bytes.size(), 0), 0);
        return bytes;
    }
    // The same handle serves as both read and write handle. The later header writes are 512 bytes
    // at offset 0, matching the last two arguments.
    void load(SuperBlock& block) { block.load(_handle, _handle, 0, 512); }

    // A valid version-4 block as format would write it, with a known track list.
    static std::vector<uint8_t> handMadeBlock() {
        // Field offsets: magic 0, version 16, repository ID 20, storage ID 36, page size 52, page
        // count 56, endian marker 60, first page offset 64, formatted time 72, description 80,
        // item ID base 112, boot time 120, time-stamp basis 128, checksum 132, flags 136, recorder
        // type 140.
        std::vector<uint8_t> bytes(SuperBlock::Size, 0);
        std::memcpy(bytes.data(), "Vorlan Storage 1", 16);
        putBE32(bytes, 16, 4);
        for (int i = 0; i < 16; ++i) bytes[20 + i] = static_cast<uint8_t>(i + 1);
        for (int i = 0; i < 16; ++i) bytes[36 + i] = static_cast<uint8_t>(0xF0 + i);
        putBE32(bytes, 52, 524288);
        putBE32(bytes, 56, 2047);
        putBE32(bytes, 60, 0xFFFFFFFF);
        putBE32(bytes, 64, 4096);
        const uint8_t formatted[8] = {0x07, 0xDA, 0x03, 0x01, 0x24, 0x09, 0x00, 0x00};  // 2010/03/01 09:00 +9h
        std::memcpy(bytes.data() + 72, formatted, 8);
        std::memcpy(bytes.data() + 80, "camera 7", 8);
        putBE64(bytes, 112, 500);
        const uint8_t boot[8] = {0x07, 0xDA, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00};  // 2010/03/01 00:00 UTC
        std::memcpy(bytes.data() + 120, boot, 8);
        putBE32(bytes, 128, 100);
        putBE32(bytes, 132, 0xCAFEBABE);
        putBE32(bytes, 136, 0x11);
        std::memcpy(bytes.data() + 140, "BKUP", 4);
        // Track list: a big-endian count at 520, then 24-byte entries from 528. Each entry holds a
        // type code, a flags word, the first page, the last page and one word paired with each of
        // them. updateTrackFirst and updateTrackLast below show the pairing.
        putBE32(bytes, 520, 2);
        std::memcpy(bytes.data() + 528, "TIML", 4);
        putBE32(bytes, 532, 0xFFFFFFFF);
        putBE32(bytes, 536, 3);
        putBE32(bytes, 540, 9);
        putBE32(bytes, 544, 0x1111);
        putBE32(bytes, 548, 0x9999);
        std::memcpy(bytes.data() + 552, "MDEA", 4);
        putBE32(bytes, 556, 0xFFFFFFFF);
        putBE32(bytes, 560, 1);
        putBE32(bytes, 564, 2);
        putBE32(bytes, 568, 0x1010);
        putBE32(bytes, 572, 0x2020);
        return bytes;
    }

    TemporaryDirectory _directory;
    std::string _path;
    int _handle = -1;
};

// Every decoded field is compared with what handMadeBlock wrote. Of the 0xFFFFFFFF and 0x1111
// words, only the entry order and values are checked.
TEST_F(SuperBlockTest, LoadDecodesEveryField) {
    writeBlock(handMadeBlock());
    SuperBlock block;
    load(block);
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(4u, block.version());
    EXPECT_EQ(1, block.repositoryID().bytes()[0]);
    EXPECT_EQ(0xF0, block.storageID().bytes()[0]);
    EXPECT_EQ(524288u, block.pageSize());
    EXPECT_EQ(2047u, block.pageCount());
    // An all-ones marker at offset 60 decodes as little-endian pages.
    EXPECT_EQ(ByteOrder::LittleEndian, block.pageByteOrder());
    EXPECT_EQ(4096u, block.firstPageOffset());
    EXPECT_EQ(DateTime(2010, 3, 1, 9, 0, 0, 32400), block.formattedTime());
    EXPECT_EQ(36, block.formattedTime().zoneOffset());
    EXPECT_EQ("camera 7", block.description());
    EXPECT_EQ(500u, block.itemIDBase());
    EXPECT_EQ(DateTime(2010, 3, 1, 0, 0, 0), block.bootTime());
    EXPECT_EQ(100u, block.timeStampBasis());
    EXPECT_EQ(0xCAFEBABEu, block.checksum());
    EXPECT_EQ(0x11u, block.flags().value());
    EXPECT_EQ(RecorderType::Backup, block.recordType());
    EXPECT_EQ(2u, block.trackCount());
    EXPECT_EQ(TrackListItem(PageType::Timeline, 0xFFFFFFFF, 3, 9, 0x1111, 0x9999), block.item(0));
    // find returns the entry index, or -1 for an absent type. lastPageNumber gives 0 for an absent
    // type rather than failing.
    EXPECT_EQ(1, block.find(PageType::Media));
    EXPECT_EQ(-1, block.find(PageType::Event));
    EXPECT_EQ(9u, block.lastPageNumber(PageType::Timeline));
    EXPECT_EQ(0u, block.lastPageNumber(PageType::Event));
    // Loading alone never marks the block dirty.
    EXPECT_FALSE(block.isDirty());

    // Geometry: page n lies at firstPageOffset + (n - 1) * pageSize.
    EXPECT_EQ(4096u, block.pageOffset(1));
    // 4096 + 2046 × 524288 = 1072697344, so the 64-bit product must not be truncated to 32 bits.
    EXPECT_EQ(4096u + 2046ull * 524288u, block.pageOffset(2047));
}

TEST_F(SuperBlockTest, ZeroEndianMarkerMeansBigEndianPages) {
    std::vector<uint8_t> bytes = handMadeBlock();
    putBE32(bytes, 60, 0);
    writeBlock(bytes);
    SuperBlock block;
    load(block);
    EXPECT_EQ(ByteOrder::BigEndian, block.pageByteOrder());
}

// Each case overwrites one big-endian word of a fresh valid block. Version 3 passes and 5 fails.
// Page size must be a nonzero multiple of 4096, yet 0xFFFFF000, though such a multiple, is
// refused. 148 tracks pass and 149 fail. A first page offset of 0 is refused.
TEST_F(SuperBlockTest, ValidityRejectsWhatNoWriterProduces) {
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        bool valid;
    } cases[] = {
        {"version 3", 16, 3, true},
        {"version 5", 16, 5, false},
        {"page size 0", 52, 0, false},
        {"page size not a multiple of 4096", 52, 6000, false},
        {"page size 4096", 52, 4096, true},
        {"absurd page size", 52, 0xFFFFF000, false},
        {"148 tracks", 520, 148, true},
        {"149 tracks", 520, 149, false},
        {"track count 0xFFFFFFFF", 520, 0xFFFFFFFF, false},
        {"pages over the super block", 64, 0, false},
    };
    // The whole block is rewritten for each case, so no earlier patch survives into the next case.
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = handMadeBlock();
        putBE32(bytes, c.offset, c.value);
        writeBlock(bytes);
        SuperBlock block;
        load(block);
        EXPECT_EQ(c.valid, block.isValid()) << c.what;
    }
    std::vector<uint8_t> bytes = handMadeBlock();
    // Changing the last magic character fails validation. pageSize() then reads 0, so a rejected
    // block exposes no decoded geometry.
    bytes[15] = '2';
    writeBlock(bytes);
    SuperBlock block;
    load(block);
    EXPECT_FALSE(block.isValid()) << "magic";
    EXPECT_EQ(0u, block.pageSize());

    // A 1-byte file (as the converter creates it) reads as zeros.
    ASSERT_EQ(0, IFileSystem::current().ftruncate(_handle, 1));
    SuperBlock empty;
    load(empty);
    EXPECT_FALSE(empty.isValid());
}

// Legacy blocks keep a 64-bit sequence at 512 before the count and entries at 520 and 528. A
// second copy with the same layout starts at 2304. Version 2 takes the copy with the larger
// sequence (8 beats 7). Version 3 reads only the first copy.
TEST_F(SuperBlockTest, LegacyBlockTakesTheTrackListWithTheLargerSequence) {
    for (uint32_t version : {2u, 3u}) {
        std::vector<uint8_t> bytes = handMadeBlock();
        putBE32(bytes, 16, version);
        putBE64(bytes, 512, 7);
        // The second copy: one entry, sequence 8.
        putBE64(bytes, 2304, 8);
        putBE32(bytes, 2304 + 8, 1);
        std::memcpy(bytes.data() + 2304 + 16, "RTBL", 4);
        putBE32(bytes, 2304 + 24, 5);
        putBE32(bytes, 2304 + 28, 6);
        writeBlock(bytes);
        SuperBlock block;
        load(block);
        if (version == 2) {
            EXPECT_EQ(1u, block.trackCount());
            EXPECT_EQ(PageType::RecordingTable, block.item(0).type());
            EXPECT_EQ(6u, block.item(0).lastPage());
        } else {
            EXPECT_EQ(2u, block.trackCount()) << "version 3 has one track list";
        }
    }
    // Version 2 with the first copy newer keeps the first copy.
    std::vector<uint8_t> bytes = handMadeBlock();
    putBE32(bytes, 16, 2);
    putBE64(bytes, 512, 9);
    putBE64(bytes, 2304, 8);
    writeBlock(bytes);
    SuperBlock block;
    load(block);
    EXPECT_EQ(2u, block.trackCount());
}

// The block is loaded from the empty file, so format starts from an invalid block. Format only
// fills memory until commit.
TEST_F(SuperBlockTest, FormatWritesTheLayoutByteForByte) {
    SuperBlock block;
    load(block);
    FormatParameters parameters;
    SequenceSource sequence;
    // The previous source is restored right after format, so later tests draw from it again.
    IRandomSource* previous = Random::setSource(&sequence);
    uint8_t repository[16];
    for (int i = 0; i < 16; ++i) repository[i] = static_cast<uint8_t>(0x30 + i);
    parameters.repositoryID = UniqueID(repository);
    // Only the first 31 characters reach the field at 80, and the following bytes stay zero.
    parameters.description = "0123456789012345678901234567890123456789";  // 40 characters
    parameters.recorderType = RecorderType::Backup;
    parameters.flags = BitMask32(0x01020304);
    const DateTime before = DateTime::nowUtc();
    block.format(parameters, 2047, 0x0102030405060708ULL);
    const DateTime after = DateTime::nowUtc();
    Random::setSource(previous);

    std::vector<uint8_t> expected(SuperBlock::Size, 0);
    std::memcpy(expected.data(), "Vorlan Storage 1", 16);
    const uint8_t fields[] = {0x00, 0x00, 0x00, 0x04};
    std::memcpy(expected.data() + 16, fields, 4);
    std::memcpy(expected.data() + 20, repository, 16);
    std::memcpy(expected.data() + 36, block.storageID().bytes(), 16);  // fresh at every format
    const uint8_t geometry[] = {0x00, 0x08, 0x00, 0x00,   // page size 524288
                                0x00, 0x00, 0x07, 0xFF,   // 2047 pages
                                0xFF, 0xFF, 0xFF, 0xFF,   // little-endian pages
                                0x00, 0x00, 0x10, 0x00,   // page 1 at 4096
                                0x00, 0x00, 0x00, 0x00};  // no free page list
    std::memcpy(expected.data() + 52, geometry, sizeof geometry);
    // Both time fields depend on the clock, so they are copied from the result and checked
    // separately.
    std::memcpy(expected.data() + 72, block.data() + 72, 8);  // formatted time: checked below
    std::memcpy(expected.data() + 80, "0123456789012345678901234567890", 31);
    const uint8_t tail[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The 64-bit argument of format lands big-endian at 112, the item ID base offset.
    std::memcpy(expected.data() + 112, tail, 8);
    std::memcpy(expected.data() + 120, block.data() + 120, 8);  // boot time: checked below
    // The checksum is the draw after the four that made the storage ID.
    putBE32(expected, 132, 0xA1B2C3D4);
    putBE32(expected, 136, 0x01020304);
    std::memcpy(expected.data() + 140, "BKUP", 4);
    EXPECT_EQ(expected, std::vector<uint8_t>(block.data(), block.data() + SuperBlock::Size));

    EXPECT_GE(block.bootTime(), before);
    EXPECT_LE(block.bootTime(), after);
    EXPECT_EQ(0, block.bootTime().zoneOffset());
    EXPECT_TRUE(block.formattedTime().isSet());
    EXPECT_EQ("0123456789012345678901234567890", block.description());
    EXPECT_TRUE(block.isValid());
    EXPECT_EQ(0xA1B2C3D4u, block.checksum());

    // Nothing reaches the device before commit.
    EXPECT_EQ(std::vector<uint8_t>(SuperBlock::Size, 0), readBlock());
    block.commit();
    EXPECT_EQ(expected, readBlock());
}

// Each update is checked against the entry it should change, and the final layout is checked on
// disk after commit.
TEST_F(SuperBlockTest, TrackListOperations) {
    writeBlock(handMadeBlock());
    SuperBlock block;
    load(block);

    // Unchanged last page: the block stays clean.
    block.updateTrackLast(PageType::Timeline, 9, 0x9999);
    EXPECT_FALSE(block.isDirty());

    // Changing the last page replaces the fourth and sixth words. The first page and its word stay
    // as they were.
    block.updateTrackLast(PageType::Timeline, 10, 0xAAAA);
    EXPECT_TRUE(block.isDirty());
    EXPECT_EQ(TrackListItem(PageType::Timeline, 0xFFFFFFFF, 3, 10, 0x1111, 0xAAAA), block.item(0));

    // An absent type is appended with the default flags and first = last.
    block.updateTrackLast(PageType::Event, 12, 0x1234);
    ASSERT_EQ(3u, block.trackCount());
    EXPECT_EQ(TrackListItem(PageType::Event, 0xFFFFFFFF, 12, 12, 0x1234, 0x1234), block.item(2));
    block.addTrack(PageType::Log, 0, 13, 0x77);
    EXPECT_EQ(TrackListItem(PageType::Log, 0, 13, 13, 0x77, 0x77), block.item(3));

    // updateTrackFirst replaces the third and fifth words, leaving the last page 2 and 0x2020.
    block.updateTrackFirst(PageType::Media, 4, 0x4444);
    EXPECT_EQ(TrackListItem(PageType::Media, 0xFFFFFFFF, 4, 2, 0x4444, 0x2020), block.item(1));
    block.updateTrackFirst(PageType::Info, 4, 0x4444);  // absent: nothing happens
    EXPECT_EQ(4u, block.trackCount());

    // Removing the first entry moves the others down.
    block.removeTrack(PageType::Timeline);
    ASSERT_EQ(3u, block.trackCount());
    EXPECT_EQ(PageType::Media, block.item(0).type());
    EXPECT_EQ(PageType::Event, block.item(1).type());
    EXPECT_EQ(PageType::Log, block.item(2).type());
    EXPECT_FALSE(block.hasTrack(PageType::Timeline));

    // After the removal the order is Media, Event, Log, so Event sits in the second slot at 528 +
    // 24.
    block.commit();
    std::vector<uint8_t> disk = readBlock();
    const uint8_t entry[24] = {'E', 'V', 'N', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 12,
                               0,   0,   0,   12,  0,    0,    0x12, 0x34, 0, 0, 0x12, 0x34};
    EXPECT_EQ(0, std::memcmp(entry, disk.data() + 528 + 24, 24));
    // The count is big-endian at 520, so its low byte is at 523.
    EXPECT_EQ(3, disk[523]);
    // The vacated fourth slot is zero again.
    EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(disk.begin() + 528 + 72, disk.begin() + 528 + 96));
}

// A list already holding MaxTrackCount entries makes addTrack throw, and the count stays the same.
TEST_F(SuperBlockTest, FullTrackListRefusesAnotherEntry) {
    std::vector<uint8_t> bytes = handMadeBlock();
    putBE32(bytes, 520, SuperBlock::MaxTrackCount);
    writeBlock(bytes);
    SuperBlock block;
    load(block);
    EXPECT_THROW(block.addTrack(PageType::Data, 0, 1, 1), Exception);
    EXPECT_EQ(SuperBlock::MaxTrackCount, block.trackCount());
}

// While fileSystem exists, the transfers made through it are listed in writes(). This lets the
// test compare exact offsets and lengths.
TEST_F(SuperBlockTest, CommitAndWriteHeaderTransfers) {
    writeBlock(handMadeBlock());
    SuperBlock block;
    load(block);
    FaultInjectingFileSystem fileSystem;

    // Both calls on a clean block produce no transfer.
    block.commit();
    block.writeHeader();
    EXPECT_TRUE(fileSystem.writes().empty()) << "a clean block writes nothing";

    // Each writeHeader call on the dirty block writes 512 bytes at offset 0 and leaves the block
    // dirty. Only the first commit writes the 4096 bytes.
    block.setBootTime(DateTime(2011, 1, 2, 3, 4, 5), 77);
    block.writeHeader();
    block.writeHeader();  // still dirty: the header write does not forget the change
    block.commit();
    block.commit();  // clean again
    const std::vector<Transfer> expected = {{Transfer::Write, _handle, 0, 512},
                                            {Transfer::Write, _handle, 0, 512},
                                            {Transfer::Write, _handle, 0, 4096}};
    EXPECT_EQ(expected, fileSystem.writes());

    // The reload reads through the real file, showing that the committed bytes hold both
    // setBootTime values.
    SuperBlock reloaded;
    load(reloaded);
    EXPECT_EQ(DateTime(2011, 1, 2, 3, 4, 5), reloaded.bootTime());
    EXPECT_EQ(77u, reloaded.timeStampBasis());
}

// The ENOSPC fault applies only inside the inner scope. The second commit therefore reaches the
// file and must still carry the version change that failed.
TEST_F(SuperBlockTest, FailedCommitKeepsTheChangesForTheNextOne) {
    writeBlock(handMadeBlock());
    SuperBlock block;
    load(block);
    block.setVersion(3);
    {
        FaultInjectingFileSystem fileSystem;
        testing::Fault diskFull;
        diskFull.error = ENOSPC;
        fileSystem.inject(diskFull);
        EXPECT_THROW(block.commit(), IOException);
    }
    EXPECT_TRUE(block.isDirty());
    block.commit();
    SuperBlock reloaded;
    load(reloaded);
    EXPECT_EQ(3u, reloaded.version());
}

// reset clears the decoded block and also forgets both handles, leaving trackCount 0.
TEST_F(SuperBlockTest, ResetForgetsBlockAndDevice) {
    writeBlock(handMadeBlock());
    SuperBlock block;
    load(block);
    block.reset();
    EXPECT_FALSE(block.isValid());
    EXPECT_EQ(-1, block.readHandle());
    EXPECT_EQ(-1, block.writeHandle());
    EXPECT_EQ(0u, block.trackCount());
}

// Checked against 2047 pages of 524288 bytes: page numbers run from 1 to 2047, and offsets from
// 128 to 524287. A default-built position is null.
TEST(PagePositionTest, Validity) {
    const struct {
        uint32_t page, offset;
        bool valid;
    } cases[] = {{3, 127, false}, {3, 128, true}, {0, 200, false}, {2048, 200, false},
                 {2047, 524287, true}, {1, 524288, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, PagePosition(c.page, c.offset).isValid(2047, 524288)) << c.page << ":" << c.offset;
    }
    EXPECT_TRUE(PagePosition().isNull());
}

// Codes are four bytes compared without a terminator. Bad's fourth byte is NUL, while Log's is a
// space.
TEST(PageTypeTest, CodesAndKinds) {
    EXPECT_EQ(0, std::memcmp("LOG ", PageType::Log.chars(), 4));
    EXPECT_EQ(0, std::memcmp("BAD\0", PageType::Bad.chars(), 4));
    EXPECT_TRUE(PageType::Timeline.isFixedSizeTrack());
    EXPECT_TRUE(PageType::TextIn.isFixedSizeTrack());
    EXPECT_FALSE(PageType::Media.isFixedSizeTrack());
    EXPECT_TRUE(PageType::Journal.isHousekeeping());
    EXPECT_FALSE(PageType::Event.isHousekeeping());
}

}  // namespace
}  // namespace vorlan

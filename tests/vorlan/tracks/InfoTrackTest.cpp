// The storage's key-value settings in its INFO track: set and read back, rewritten in place,
// cut to the record's width, written at format, kept across a reopen and over more than one page.
#include "vorlan/tracks/InfoTrack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/VorlanException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/InfoElement.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;

constexpr uint32_t kPageSize = 4096;
// Derived from 4096-byte pages with 128 bytes before the first record and 64 bytes per record:
// (4096 − 128) / 64 = 62.
constexpr uint32_t kPerPage = (kPageSize - 128) / 64;  // 62 records

class InfoTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("info.kvf");
        File::create(_path, 1);
        // The storage size is 8192 + 64 × 4096 = 270336 bytes.
        _storage.setSize(8192 + 64ull * kPageSize);
    }
    void TearDown() override { _storage.close(false); }

    FormatParameters parameters(std::map<std::string, std::string> info = {}) {
        FormatParameters result;
        result.pageSize = kPageSize;
        result.info = std::move(info);
        return result;
    }
    void format(std::map<std::string, std::string> info = {}) {
        // The file was only created, not formatted, so open is expected to return false. Format
        // then lays out the storage with the info map given.
        ASSERT_FALSE(_storage.open(_path));
        _storage.format(parameters(std::move(info)));
    }
    void reopen(bool flush) {
        // The same FileStorage object is closed and opened again. The flag chooses whether close
        // flushes, so tests passing false show only what was already written.
        ASSERT_TRUE(_storage.close(flush));
        ASSERT_TRUE(_storage.open(_path));
    }
    // The map a read-only open of the file finds.
    std::map<std::string, std::string> mapOnDevice() {
        // A second, read-only FileStorage reads the file itself, so the map shows what reached the
        // device, not what _storage keeps in memory.
        FileStorage reader;
        EXPECT_TRUE(reader.openReadOnly(_path));
        std::map<std::string, std::string> map = reader.infoMap();
        reader.close(false);
        return map;
    }
    // Dereferences the info track's current page without a check, so it is called only where the
    // track has a page.
    Page& page() { return *_storage.infoTrack().currentPage(); }

    testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
};

TEST_F(InfoTrackTest, InfoWrittenAtFormatIsReadBackAfterReopen) {
    const std::map<std::string, std::string> info{{"model", "KV-1"}, {"site", "north gate"}};
    format(info);
    EXPECT_EQ(info, _storage.infoMap());
    EXPECT_EQ("KV-1", _storage.info("model"));
    // A key never written gives an empty result, which differs from a stored empty value.
    EXPECT_FALSE(_storage.info("owner"));

    // Without a flush at close: format has written them.
    reopen(false);
    EXPECT_EQ(info, _storage.infoMap());
    EXPECT_EQ(info, mapOnDevice());
}

TEST_F(InfoTrackTest, SettingAKeyAgainRewritesItsRecordInPlace) {
    format();
    _storage.writeInfo("a", "1", false);
    _storage.writeInfo("b", "2", false);
    // Setting "a" again takes over its existing record. Two items remain, and the first record,
    // read at Page::IndexData, now holds "3".
    _storage.writeInfo("a", "3", true);

    EXPECT_EQ(2u, page().itemCount());
    InfoElement first;
    first.read(page().buffer(), Page::IndexData);
    EXPECT_STREQ("a", first.key());
    EXPECT_STREQ("3", first.value());
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}), _storage.infoMap());

    reopen(true);
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}), _storage.infoMap());
    // Still two items after a reload, so the rewrite left no second record for "a" to be counted.
    EXPECT_EQ(2u, page().itemCount());
}

TEST_F(InfoTrackTest, KeysAndValuesAreCutTo31Characters) {
    format();
    const std::string key40(40, 'k');
    const std::string value40(40, 'v');
    struct Case {
        std::string key, value, storedKey, storedValue;
    };
    // A 40-character key and value are cut to 31, a key of exactly 31 stays as it is, and an empty
    // key with an empty value is stored as an entry of its own.
    const Case cases[] = {
        {key40, value40, std::string(31, 'k'), std::string(31, 'v')},
        {std::string(31, 'x'), "short", std::string(31, 'x'), "short"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) _storage.writeInfo(c.key, c.value, false);
    reopen(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // at() throws when the cut key is missing, and gtest reports the exception as a test
        // failure.
        EXPECT_EQ(c.storedValue, _storage.infoMap().at(c.storedKey));
        EXPECT_EQ(c.storedValue, _storage.info(c.key)) << "a long key finds what it was stored as";
    }
    // Three entries mean no case replaced another: the cut key of 31 'k's differs from the 31 'x's
    // and from the empty key.
    EXPECT_EQ(3u, _storage.infoMap().size());
}

TEST_F(InfoTrackTest, KeysOfAnEarlierPageStayAndCanBeChanged) {
    format();
    std::map<std::string, std::string> expected;
    // Writes kPerPage + 1 = 63 keys: 62 fill the first page and "key 62" begins the second.
    for (uint32_t i = 0; i <= kPerPage; ++i) {
        const std::string key = "key " + std::to_string(i);
        expected[key] = std::to_string(i);
        _storage.writeInfo(key, expected[key], false);
    }
    ASSERT_EQ(1u, page().itemCount()) << "the last key began a second page";
    // "key 0" lies in the first page only.
    _storage.writeInfo("key 0", "changed", false);
    expected["key 0"] = "changed";
    EXPECT_EQ(expected, _storage.infoMap());

    reopen(true);
    EXPECT_EQ(expected, _storage.infoMap());
    EXPECT_EQ(expected, mapOnDevice());
    StorageVerifier verifier(_storage);
    EXPECT_FALSE(verifier.verify());
}

TEST_F(InfoTrackTest, WithoutAnInfoPageOrAFreePageNothingIsWritten) {
    format();
    while (_storage.freePageCount() > 0) ASSERT_NE(0u, _storage.allocatePage(PageType::Data));
    CapturingTraceSink trace;

    // Format with an empty map made no info page, and every free page has gone to data, so
    // writeInfo has nowhere to put the record and traces instead.
    _storage.writeInfo("model", "KV-1", true);

    EXPECT_TRUE(trace.contains("CAN'T WRITE INFO: there is no page to write."));
    EXPECT_FALSE(_storage.info("model"));
    EXPECT_FALSE(_storage.trackRegistry().hasTrack(PageType::Info));
}

TEST_F(InfoTrackTest, AReadOnlyStorageRefusesToWriteInfo) {
    format({{"model", "KV-1"}});
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.openReadOnly(_path));
    EXPECT_EQ("KV-1", _storage.info("model"));
    // writeInfo on a read-only open is expected to throw a VorlanException with WriteError.
    // Reaching the next line means it did not throw.
    try {
        _storage.writeInfo("model", "KV-2", true);
        ADD_FAILURE() << "no exception";
    } catch (const VorlanException& e) {
        EXPECT_EQ(VorlanError::WriteError, e.code());
    }
    EXPECT_EQ("KV-1", _storage.info("model"));
}

}  // namespace
}  // namespace vorlan

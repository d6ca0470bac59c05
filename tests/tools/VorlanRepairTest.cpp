// The vorlan-repair program as a user runs it: wrong usage, a storage that needs nothing, storages
// that an interrupted recording left behind (repaired, verified, the repair kept in their own
// log, the converter's closing "h264" still last), the dry run and the repaired copy, and damage
// of every kind, which is either repaired into a storage that verifies or refused with the file
// left as it was. VORLAN_REPAIR_PATH and VORLAN_INFO_PATH name the built programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ConvertedFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::ProgramRun;
using testing::RecordedStorage;
using testing::TemporaryDirectory;

// Far above what any repair of these small storages takes: reaching it means the program hangs.
constexpr std::chrono::milliseconds RunLimit(120000);

constexpr uint64_t TrackCountOffset = 520;
constexpr uint64_t TrackListOffset = 528;
constexpr uint64_t TrackItemSize = 24;
constexpr uint64_t TrackItemLastPage = 12;
constexpr uint64_t TrackItemLastChecksum = 20;

ProgramRun runRepair(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
    return ProgramRun::run(VORLAN_REPAIR_PATH, arguments, directory, RunLimit);
}

ProgramRun runInfo(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
    return ProgramRun::run(VORLAN_INFO_PATH, arguments, directory, RunLimit);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines a repair reports as done to the storage, which it also keeps in the storage's log.
std::vector<std::string> repairLines(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        if (line.rfind("[CORRECTION] ", 0) == 0 || line.rfind("[RECOVERY] ", 0) == 0) found.push_back(line);
    }
    return found;
}

// Work copies the repair leaves behind in `directory` (there must be none once it has ended).
std::vector<std::string> workCopies(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (contains(entry.path().filename().string(), ".repair-")) found.push_back(entry.path().string());
    }
    return found;
}

// Super block integers are big-endian whatever the pages use.
void patchBigEndian(const std::string& path, uint64_t offset, uint32_t value) {
    RecordedStorage::patch(path, offset,
                           {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

uint32_t readBigEndian(const std::vector<uint8_t>& bytes, uint64_t offset) {
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
           uint32_t{bytes[offset + 2]} << 8 | uint32_t{bytes[offset + 3]};
}

// Where the super block's track list entry of `type` starts.
uint64_t trackItemOffset(const std::string& path, const PageType& type) {
    const std::vector<uint8_t> bytes = RecordedStorage::contents(path);
    const uint32_t count = readBigEndian(bytes, TrackCountOffset);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = TrackListOffset + i * TrackItemSize;
        if (std::equal(type.chars(), type.chars() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            return at;
    }
    ADD_FAILURE() << "no track list entry " << std::string(type.chars(), 4);
    return 0;
}

// The super block names `page` as the last page of the track of `type`, stamp and all: what it
// says when the pages after `page` were written but the super block was not yet.
void nameLastPage(const std::string& path, const PageType& type, uint32_t page) {
    const uint64_t item = trackItemOffset(path, type);
    patchBigEndian(path, item + TrackItemLastPage, page);
    patchBigEndian(
        path, item + TrackItemLastChecksum,
        RecordedStorage::readUInt32(path, RecordedStorage::pageOffset(page) + PageLayout::Checksum));
}

// The frames a storage keeps when its media chain ends at `page`: those whose records start in
// it or before, less the last one when its payload spills into the next page, which is cut off.
uint32_t framesUpTo(const std::string& path, const std::vector<uint32_t>& media, size_t index,
                    uint64_t firstID) {
    const uint64_t at = RecordedStorage::pageOffset(media[index]) + PageLayout::LastItemID;
    const uint64_t lastID =
        RecordedStorage::readUInt32(path, at) | uint64_t{RecordedStorage::readUInt32(path, at + 4)} << 32;
    const bool spills =
        index + 1 < media.size() &&
        RecordedStorage::readUInt32(path, RecordedStorage::pageOffset(media[index + 1]) +
                                              PageLayout::FirstItemOffset) > PageLayout::IndexData;
    return static_cast<uint32_t>(lastID - firstID + 1) - (spills ? 1 : 0);
}

class VorlanRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        _recorded = std::make_unique<RecordedStorage>(_directory.file("recorded.kvf"), Frames);
        _media = RecordedStorage::chain(_recorded->path(), PageType::Media);
        _timeline = RecordedStorage::chain(_recorded->path(), PageType::Timeline);
        ASSERT_GT(_media.size(), 5u);
        ASSERT_FALSE(_timeline.empty());
        for (const PageType& type : {PageType::Media, PageType::Timeline, PageType::RecordingTable}) {
            for (uint32_t page : RecordedStorage::chain(_recorded->path(), type))
                _highest = std::max(_highest, page);
        }
    }

    std::string copy(const std::string& name) {
        const std::string path = _directory.file(name);
        std::filesystem::copy_file(_recorded->path(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // What an interrupted recording leaves: the pages after the middle media page are on the file,
    // the super block still names the middle one as the last.
    std::string interrupted(const std::string& name) {
        const std::string path = copy(name);
        nameLastPage(path, PageType::Media, _media[_media.size() / 2]);
        return path;
    }

    // Verifies `path` with vorlan-info as a user would and reads it back.
    void expectVerifies(const std::string& path) {
        const ProgramRun info = runInfo(_directory, {"--verify", path});
        EXPECT_EQ(0, info.exitCode) << info.out << info.err;
        EXPECT_TRUE(contains(info.out, "OK: ")) << info.out;
    }

    static constexpr uint32_t Frames = 300;
    TemporaryDirectory _directory;
    std::unique_ptr<RecordedStorage> _recorded;
    std::vector<uint32_t> _media;
    std::vector<uint32_t> _timeline;
    uint32_t _highest = 0;  // the page that ends the file
};

TEST_F(VorlanRepairTest, WrongUsageExitsWithTwoAndAMissingFileWithOne) {
    const std::string good = _recorded->path();
    const std::string taken = copy("taken.kvf");
    const std::vector<uint8_t> before = RecordedStorage::contents(good);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a text the output must contain
        std::string err;  // a text the errors must contain
    };
    const Case cases[] = {
        {"help", {"--help"}, 0, "Usage: vorlan-repair [options] FILE", ""},
        {"short help", {"-h"}, 0, "Exit status:\n  0    repaired or nothing to repair", ""},
        {"no file", {}, 2, "", "Usage: vorlan-repair"},
        {"only an option", {"--dry-run"}, 2, "", "Usage: vorlan-repair"},
        {"two files", {good, taken}, 2, "", "one FILE only"},
        {"an unknown option", {"--force", good}, 2, "", "not expected: --force"},
        {"-o without a name", {good, "-o"}, 2, "", "--output: 1 required OUT missing"},
        {"a dry run with -o",
         {"-n", "-o", _directory.file("out.kvf"), good},
         2,
         "",
         "-o does not go with it"},
        {"-o onto an existing file", {"-o", taken, good}, 2, "", "taken.kvf exists"},
        {"a missing file", {_directory.file("missing.kvf")}, 1, "", "missing.kvf: No such file or directory"},
        {"a directory", {_directory.path()}, 1, "", "not a regular file"},
        {"-o into a missing directory",
         {"-o", _directory.file("missing/out.kvf"), interrupted("interrupted.kvf")},
         1,
         "",
         "cannot make a work copy in " + _directory.file("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runRepair(_directory, c.arguments);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ("", run.err);
        }
    }
    EXPECT_TRUE(before == RecordedStorage::contents(good)) << "no usage mistake touches the storage";
    EXPECT_TRUE(before == RecordedStorage::contents(taken)) << "-o never overwrites";
    EXPECT_FALSE(std::filesystem::exists(_directory.file("out.kvf")));
    EXPECT_TRUE(workCopies(_directory.path()).empty());
}

// The conventions every tool shares: --version, --opt=value, combined short flags, -y and
// --no-overwrite for -o (-n stays --dry-run), and --loglevel quiet.
TEST_F(VorlanRepairTest, CommandLineConventions) {
    const std::string good = _recorded->path();
    const std::vector<uint8_t> sound = RecordedStorage::contents(good);
    const std::string taken = _directory.file("taken.kvf");
    const std::string damaged = interrupted("damaged.kvf");
    const std::vector<uint8_t> damagedBefore = RecordedStorage::contents(damaged);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;   // a text the output must contain
        std::string err;   // the whole of the errors
        bool takenIsGood;  // afterwards taken.kvf holds the sound storage (else the text it began with)
    };
    const std::string usage =
        "Usage: vorlan-repair [options] FILE\nTry 'vorlan-repair --help' for more information.\n";
    const Case cases[] = {
        {"version", {"--version"}, 0, "vorlan-repair " KAVRION_VERSION "\n", "", false},
        {"--no-overwrite keeps OUT",
         {"--no-overwrite", "-o", taken, good},
         2,
         "",
         "vorlan-repair: " + taken + " exists; -o writes a new file unless -y is given\n" + usage,
         false},
        {"-y and --no-overwrite",
         {"-y", "--no-overwrite", "-o", taken, good},
         2,
         "",
         "vorlan-repair: --overwrite excludes --no-overwrite\n" + usage,
         false},
        {"OUT is FILE",
         {"-y", "--output=" + good, good},
         2,
         "",
         "vorlan-repair: " + good + " is FILE itself; leave out -o to repair in place\n" + usage,
         false},
        {"-n is still --dry-run", {"-n", damaged}, 0, "(dry run: nothing written)", "", false},
        {"-n with -o, combined",
         {"-no", taken, good},
         2,
         "",
         "vorlan-repair: --dry-run writes nothing; -o does not go with it\n" + usage,
         false},
        {"quiet on a failure: the status speaks",
         {"--loglevel=quiet", _directory.file("missing.kvf")},
         1,
         "",
         "",
         false},
        {"-y with -o combined, --opt=value",
         {"--loglevel=quiet", "-yo", taken, good},
         0,
         "nothing to repair",
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(taken, std::ios::trunc) << "a file of its own";
        const ProgramRun run = runRepair(_directory, c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << run.out;
        EXPECT_EQ(c.err, run.err);
        const std::vector<uint8_t> after = RecordedStorage::contents(taken);
        if (c.takenIsGood) {
            EXPECT_TRUE(sound == after) << "-y replaced OUT with the storage";
        } else {
            EXPECT_EQ("a file of its own", std::string(after.begin(), after.end())) << "OUT untouched";
        }
    }
    EXPECT_TRUE(sound == RecordedStorage::contents(good));
    EXPECT_TRUE(damagedBefore == RecordedStorage::contents(damaged)) << "a dry run writes nothing";

    // A repair at --loglevel quiet says what it did on stdout and nothing on stderr; -y lets it
    // replace an OUT that exists.
    std::ofstream(taken, std::ios::trunc) << "a file of its own";
    const ProgramRun quiet = runRepair(_directory, {"--loglevel", "quiet", "-y", "--output", taken, damaged});
    EXPECT_EQ(0, quiet.exitCode) << quiet.err;
    EXPECT_TRUE(contains(quiet.out, damaged + ": repaired into " + taken)) << quiet.out;
    EXPECT_EQ("", quiet.err);
    EXPECT_TRUE(damagedBefore == RecordedStorage::contents(damaged)) << "-o leaves FILE as it is";
    expectVerifies(taken);
    EXPECT_TRUE(workCopies(_directory.path()).empty());
}

TEST_F(VorlanRepairTest, ASoundStorageIsLeftAsItIs) {
    const std::string good = _recorded->path();
    const std::vector<uint8_t> before = RecordedStorage::contents(good);
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{good}, {"--dry-run", good}, {"-n", good}}) {
        SCOPED_TRACE(arguments.front());
        const ProgramRun run = runRepair(_directory, arguments);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_TRUE(contains(run.out, good + ": nothing to repair")) << run.out;
        EXPECT_TRUE(repairLines(run.out).empty()) << run.out;
        EXPECT_TRUE(before == RecordedStorage::contents(good)) << "byte for byte as it was";
    }
    // A copy of a storage that needs nothing is the storage itself.
    const std::string out = _directory.file("copy.kvf");
    const ProgramRun copied = runRepair(_directory, {"-o", out, good});
    EXPECT_EQ(0, copied.exitCode) << copied.err;
    EXPECT_TRUE(before == RecordedStorage::contents(out));
    EXPECT_TRUE(before == RecordedStorage::contents(good));
    EXPECT_TRUE(workCopies(_directory.path()).empty());
}

// What an interruption leaves is repaired in place: exit 0, the lines of the repair printed and
// kept in the storage's own log, the result verifies and holds every frame its tracks still
// reach, in order from the first.
TEST_F(VorlanRepairTest, WhatAnInterruptionLeavesIsRepairedAndTheRepairLogged) {
    const std::string& original = _recorded->path();
    const uint64_t firstID = _recorded->firstItemID();
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> damage;
        uint32_t framesKept;  // how many of the recorded frames the repaired storage holds
        bool endsInTrailer;   // the damage left the converter's "h264" at the end of the file
    };
    // Pages that the super block does not name yet were never made durable by a flush: the media
    // chain ends at the page it names, and the timeline is cut back to the frames left. A
    // timeline that ends early is rebuilt from the media records instead.
    const Case cases[] = {
        {"the super block names a media page that links on as the last",
         [&](const std::string& path) { nameLastPage(path, PageType::Media, _media[_media.size() / 2]); },
         framesUpTo(original, _media, _media.size() / 2, firstID), true},
        {"the super block names the first media page as the last",
         [&](const std::string& path) { nameLastPage(path, PageType::Media, _media[0]); },
         framesUpTo(original, _media, 0, firstID), true},
        {"the super block names a timeline page that links on as the last",
         [&](const std::string& path) { nameLastPage(path, PageType::Timeline, _timeline[0]); }, Frames,
         true},
        {"the file ends before the last page it names",
         [&](const std::string& path) {
             RecordedStorage::truncate(path, RecordedStorage::pageOffset(_highest));
         },
         // A lost media page takes its frames and the one that spilled into it; a lost timeline
         // page is rebuilt from the media records.
         _highest == _media.back() ? framesUpTo(original, _media, _media.size() - 2, firstID) : Frames,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (contains(c.what, "timeline") && _timeline.size() < 2) continue;
        const std::string path = copy("interrupted.kvf");
        c.damage(path);
        ASSERT_EQ(1, runInfo(_directory, {"--verify", path}).exitCode)
            << "the damage is one the verifier sees";

        const ProgramRun run = runRepair(_directory, {path});

        EXPECT_FALSE(run.timedOut);
        ASSERT_EQ(0, run.exitCode) << run.out << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_TRUE(contains(run.out, path + ": repaired")) << run.out;
        const std::vector<std::string> done = repairLines(run.out);
        EXPECT_FALSE(done.empty()) << run.out;
        expectVerifies(path);
        const ProgramRun info = runInfo(_directory, {path});
        ASSERT_EQ(0, info.exitCode) << info.err;
        ASSERT_TRUE(contains(info.out, "[Log]---")) << "the storage keeps a log now\n" << info.out;
        for (const std::string& line : done)
            EXPECT_TRUE(contains(info.out, line)) << line << "\n" << info.out;

        const ConvertedFile repaired(path);
        ASSERT_TRUE(repaired.opened);
        EXPECT_EQ("", repaired.fault);
        EXPECT_EQ(c.framesKept, repaired.frames.size());
        EXPECT_EQ(repaired.frames.size(), repaired.timeline.size()) << "every frame kept is indexed";
        for (size_t i = 0; i < repaired.frames.size(); ++i) {
            ASSERT_EQ(_recorded->firstItemID() + i, repaired.frames[i].header.mediaID()) << "frame " << i;
        }
        if (c.endsInTrailer) {
            EXPECT_EQ("h264", repaired.ending);
        }
        const std::vector<uint8_t> after = RecordedStorage::contents(path);
        const ProgramRun again = runRepair(_directory, {path});
        EXPECT_EQ(0, again.exitCode) << again.err;
        EXPECT_TRUE(contains(again.out, ": nothing to repair")) << "one repair is enough\n" << again.out;
        EXPECT_TRUE(after == RecordedStorage::contents(path));
        EXPECT_TRUE(workCopies(_directory.path()).empty());
    }
}

TEST_F(VorlanRepairTest, ADryRunWritesNothingAndMinusOWritesOnlyTheCopy) {
    const std::string path = interrupted("interrupted.kvf");
    const std::vector<uint8_t> before = RecordedStorage::contents(path);

    const ProgramRun dry = runRepair(_directory, {"--dry-run", path});
    EXPECT_EQ(0, dry.exitCode) << dry.err;
    EXPECT_FALSE(repairLines(dry.out).empty()) << "it reports what the repair would do\n" << dry.out;
    EXPECT_TRUE(contains(dry.out, "dry run: nothing written")) << dry.out;
    EXPECT_TRUE(before == RecordedStorage::contents(path));
    EXPECT_EQ(1, runInfo(_directory, {"--verify", path}).exitCode) << "still as damaged as before";

    const std::string out = _directory.file("repaired.kvf");
    const ProgramRun copied = runRepair(_directory, {"-o", out, path});
    EXPECT_EQ(0, copied.exitCode) << copied.err;
    EXPECT_TRUE(contains(copied.out, "repaired into " + out)) << copied.out;
    EXPECT_EQ(repairLines(dry.out), repairLines(copied.out)) << "the dry run said what the repair did";
    EXPECT_TRUE(before == RecordedStorage::contents(path)) << "FILE is left as it was";
    expectVerifies(out);
    const ConvertedFile repaired(out);
    EXPECT_EQ(framesUpTo(_recorded->path(), _media, _media.size() / 2, _recorded->firstItemID()),
              repaired.frames.size());
    EXPECT_EQ("h264", repaired.ending);
    EXPECT_TRUE(workCopies(_directory.path()).empty());
}

// Damage no interruption leaves: whatever it is, the repair ends in time and either refuses with
// the file as it was, or leaves a storage that verifies.
TEST_F(VorlanRepairTest, AnyDamageIsRepairedIntoAVerifiedStorageOrRefusedUntouched) {
    enum Outcome { Refused, Repaired, Either };
    const uint64_t size = std::filesystem::file_size(_recorded->path());
    auto header = [](uint32_t page, uint32_t field) { return RecordedStorage::pageOffset(page) + field; };
    auto zeroes = [](uint64_t count) { return std::vector<uint8_t>(count, 0); };
    struct Case {
        std::string what;
        std::function<void(const std::string& path)> damage;
        Outcome outcome;
    };
    std::vector<Case> cases = {
        {"random bytes",
         [&](const std::string& path) {
             std::mt19937 generator(7);
             std::vector<uint8_t> bytes(size);
             for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
             RecordedStorage::patch(path, 0, bytes);
         },
         Refused},
        {"an empty file", [&](const std::string& path) { RecordedStorage::truncate(path, 0); }, Refused},
        {"a file of 1 byte", [&](const std::string& path) { RecordedStorage::truncate(path, 1); }, Refused},
        {"only the super block", [&](const std::string& path) { RecordedStorage::truncate(path, 4096); },
         Repaired},
        {"the super block cut short", [&](const std::string& path) { RecordedStorage::truncate(path, 1000); },
         Refused},
        {"a zeroed super block",
         [&](const std::string& path) { RecordedStorage::patch(path, 0, zeroes(4096)); }, Refused},
        {"the file cut inside its last page",
         [&](const std::string& path) {
             RecordedStorage::truncate(path, header(_highest, PageLayout::HeaderSize + 1));
         },
         Repaired},
        {"the file cut inside the middle media page",
         [&](const std::string& path) {
             RecordedStorage::truncate(path, header(_media[_media.size() / 2], 3000));
         },
         Repaired},
        {"zeroed media pages in the middle",
         [&](const std::string& path) {
             for (size_t i = 2; i < 4; ++i) {
                 RecordedStorage::patch(path, RecordedStorage::pageOffset(_media[i]),
                                        zeroes(RecordedStorage::PageSize));
             }
         },
         Repaired},
        {"a zeroed first timeline page",
         [&](const std::string& path) {
             RecordedStorage::patch(path, RecordedStorage::pageOffset(_timeline[0]),
                                    zeroes(RecordedStorage::PageSize));
         },
         Repaired},
        {"a magic that differs", [&](const std::string& path) { RecordedStorage::patch(path, 0, {'X'}); },
         Refused},
        {"a version from the future", [&](const std::string& path) { patchBigEndian(path, 16, 9); }, Refused},
        {"a page size of 0", [&](const std::string& path) { patchBigEndian(path, 52, 0); }, Refused},
        {"a page size not of whole sectors", [&](const std::string& path) { patchBigEndian(path, 52, 8193); },
         Refused},
        {"a huge page size", [&](const std::string& path) { patchBigEndian(path, 52, 0xFFFFF000); }, Refused},
        {"a page count of 0", [&](const std::string& path) { patchBigEndian(path, 56, 0); }, Repaired},
        {"a huge page count", [&](const std::string& path) { patchBigEndian(path, 56, 0xFFFFFFFF); },
         Repaired},
        {"pages of the other byte order", [&](const std::string& path) { patchBigEndian(path, 60, 0); },
         Repaired},
        {"page 1 elsewhere", [&](const std::string& path) { patchBigEndian(path, 64, 0); }, Refused},
        {"a huge track count", [&](const std::string& path) { patchBigEndian(path, TrackCountOffset, 200); },
         Refused},
        {"a track list naming a page outside the storage",
         [&](const std::string& path) {
             patchBigEndian(path, trackItemOffset(path, PageType::Media) + 8, 0x00FFFFFF);
         },
         Repaired},
        {"a last page outside the storage",
         [&](const std::string& path) {
             patchBigEndian(path, trackItemOffset(path, PageType::Media) + TrackItemLastPage, 0x00FFFFFF);
         },
         Repaired},
        {"a last page beyond the end of the file, inside the storage",
         [&](const std::string& path) {
             patchBigEndian(path, trackItemOffset(path, PageType::Media) + TrackItemLastPage, _highest + 5);
         },
         Repaired},
        {"a chain that loops",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media[3], PageLayout::Next), _media[1]);
             RecordedStorage::patchUInt32(
                 path, header(_media[3], PageLayout::NextChecksum),
                 RecordedStorage::readUInt32(path, header(_media[1], PageLayout::Checksum)));
         },
         Repaired},
        {"a chain that loops back to its last page",
         [&](const std::string& path) {
             const uint32_t last = _media.back();
             RecordedStorage::patchUInt32(path, header(last, PageLayout::Next), last);
             RecordedStorage::patchUInt32(
                 path, header(last, PageLayout::NextChecksum),
                 RecordedStorage::readUInt32(path, header(last, PageLayout::Checksum)));
         },
         Repaired},
        {"a link into another chain",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media[1], PageLayout::Next), _timeline[0]);
         },
         Repaired},
        {"a link outside the storage",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media[1], PageLayout::Next), 0xFFFFFFFF);
         },
         Repaired},
        {"a record count that is too large",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media[1], PageLayout::ItemCount), 0x7FFFFFFF);
         },
         Repaired},
        {"a last record offset past the page",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media.back(), PageLayout::LastItemOffset),
                                          0x00FFFFF0);
         },
         Repaired},
        {"a first record offset inside the header",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media.back(), PageLayout::FirstItemOffset), 4);
         },
         Repaired},
        {"a record step of 0 in the timeline",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_timeline.back(), PageLayout::ItemSize), 0);
         },
         Repaired},
        {"last item IDs that go back",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media.back(), PageLayout::LastItemID), 1);
             RecordedStorage::patchUInt32(path, header(_media.back(), PageLayout::LastItemID + 4), 0);
         },
         Repaired},
        {"records overwritten with 0xFF",
         [&](const std::string& path) {
             RecordedStorage::patch(path, header(_media.back(), PageLayout::IndexData),
                                    std::vector<uint8_t>(512, 0xFF));
         },
         Repaired},
        {"a page of another format",
         [&](const std::string& path) {
             RecordedStorage::patchUInt32(path, header(_media.back(), PageLayout::SuperChecksum), 0x12345678);
         },
         Repaired},
    };
    // And bytes changed at random places, repeatably.
    std::mt19937 generator(20260707);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::pair<uint64_t, uint8_t>> changes;
        for (int i = 0; i < 24; ++i)
            changes.emplace_back(generator() % size, static_cast<uint8_t>(generator()));
        cases.push_back({"random bytes changed, round " + std::to_string(round),
                         [changes](const std::string& path) {
                             for (const auto& [offset, value] : changes)
                                 RecordedStorage::patch(path, offset, {value});
                         },
                         Either});
    }

    int refused = 0;
    int repaired = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = copy("damaged.kvf");
        c.damage(path);
        const std::vector<uint8_t> before = RecordedStorage::contents(path);

        const ProgramRun run = runRepair(_directory, {path});

        ASSERT_FALSE(run.timedOut) << "the repair hangs";
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "exit " << run.exitCode << "\n"
                                                            << run.out << run.err;
        EXPECT_TRUE(workCopies(_directory.path()).empty());
        if (run.exitCode == 1) {
            ++refused;
            EXPECT_NE(Repaired, c.outcome) << run.out << run.err;
            EXPECT_TRUE(contains(run.err, "vorlan-repair: " + path + ": ")) << run.err;
            EXPECT_TRUE(before == RecordedStorage::contents(path)) << "a refused file is left as it was";
            continue;
        }
        ++repaired;
        EXPECT_NE(Refused, c.outcome) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, path + ": repaired") || contains(run.out, path + ": nothing to repair"))
            << run.out;
        expectVerifies(path);
        const ConvertedFile result(path);
        EXPECT_EQ("", result.fault);
        EXPECT_LE(result.frames.size(), Frames);
        // Bytes changed at random can hit a frame's key group or sequence: a rebuilt timeline then
        // leaves the frames of a group whose key frame it cannot index out, as recording would.
        if (c.what.rfind("random bytes", 0) == 0) {
            EXPECT_LE(result.timeline.size(), result.frames.size());
        } else {
            EXPECT_EQ(result.frames.size(), result.timeline.size()) << "every frame kept is indexed";
        }
    }
    std::printf("[ damage   ] %zu damaged storages: %d repaired, %d refused untouched\n", cases.size(),
                repaired, refused);
}

// Starts `arguments` of vorlan-repair and kills it with SIGKILL after `delay`; true when the kill
// came before it ended.
bool repairKilledAfter(const std::vector<std::string>& arguments, std::chrono::microseconds delay) {
    std::vector<std::string> words{VORLAN_REPAIR_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0) return false;
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A repair killed at any moment leaves FILE either as it was or repaired, never half repaired:
// the work copy replaces it in one rename, once it verifies.
TEST_F(VorlanRepairTest, ARepairKilledAnywhereLeavesTheFileAsItWasOrRepaired) {
    const std::string path = _directory.file("interrupted.kvf");
    const uint32_t expected =
        framesUpTo(_recorded->path(), _media, _media.size() / 2, _recorded->firstItemID());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, runRepair(_directory, {interrupted("interrupted.kvf")}).exitCode);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    constexpr int Points = 40;
    int untouched = 0;
    int repaired = 0;
    for (int point = 0; point < Points; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        interrupted("interrupted.kvf");
        const std::vector<uint8_t> before = RecordedStorage::contents(path);
        // Up to half again the whole repair's time: the last kills come after it ended.
        const bool killed = repairKilledAfter({path}, whole * 3 * point / (2 * (Points - 1)));
        if (RecordedStorage::contents(path) == before) {
            ++untouched;
        } else {
            ++repaired;
            expectVerifies(path);
            const ConvertedFile result(path);
            EXPECT_EQ(expected, result.frames.size());
            EXPECT_EQ("h264", result.ending);
        }
        // A killed repair may leave its work copy behind, never anything else.
        for (const std::string& copy : workCopies(_directory.path())) {
            EXPECT_TRUE(killed) << copy;
            std::filesystem::remove(copy);
        }
    }
    EXPECT_GT(untouched, 0) << "a kill at once leaves the file as it was";
    std::printf("[ killed repair ] %d kills: %d left the file as it was, %d after it was repaired\n", Points,
                untouched, repaired);
}

// The storage that is repaired is the file the name leads to, and it keeps its permissions.
TEST_F(VorlanRepairTest, TheRepairReplacesTheFileALinkNamesAndKeepsItsMode) {
    const std::string path = interrupted("target.kvf");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
    const std::string link = _directory.file("link.kvf");
    std::filesystem::create_symlink(path, link);

    const ProgramRun run = runRepair(_directory, {link});
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;

    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link is still a link";
    expectVerifies(path);
    struct stat status {};
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0666u, status.st_mode & 07777);
    EXPECT_TRUE(workCopies(_directory.path()).empty());
}

TEST_F(VorlanRepairTest, ARepairedFileStillEndsInTheConvertersTrailerWhenItDidBefore) {
    const std::string path = interrupted("trailer.kvf");
    const uint64_t size = std::filesystem::file_size(path);
    ASSERT_EQ(4u, size % 512) << "a storage of whole sectors and the trailer";

    const ProgramRun run = runRepair(_directory, {path});
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;

    const std::vector<uint8_t> after = RecordedStorage::contents(path);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ("h264", std::string(after.end() - 4, after.end()));
    EXPECT_EQ(4u, after.size() % 512) << "the trailer was put back once, after the last sector";
    expectVerifies(path);

    // Without the trailer the repaired file gets none.
    const std::string bare = interrupted("bare.kvf");
    RecordedStorage::truncate(bare, size - 4);
    const ProgramRun plain = runRepair(_directory, {bare});
    ASSERT_EQ(0, plain.exitCode) << plain.out << plain.err;
    const std::vector<uint8_t> repaired = RecordedStorage::contents(bare);
    EXPECT_EQ(0u, repaired.size() % 512);
    expectVerifies(bare);
}

}  // namespace
}  // namespace vorlan

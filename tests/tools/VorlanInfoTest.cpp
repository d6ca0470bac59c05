// The vorlan-info program as a user runs it: its exit codes and messages for good, damaged and
// foreign files and for wrong usage, the storage's info settings and own log when it keeps
// them, the hint at the repair tool for a storage that fails, and that looking at a storage
// leaves every byte of it as it was. VORLAN_INFO_PATH names the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ManualClock.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {
namespace {

using testing::ProgramRun;
using testing::RecordedStorage;
using testing::TemporaryDirectory;

// Every test starts the built program through this one helper, with the fixture's directory, so
// each case differs only in its arguments. The returned run carries the exit code and the
// collected stdout and stderr that the tests search.
ProgramRun runInfo(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
    return ProgramRun::run(VORLAN_INFO_PATH, arguments, directory);
}

// Each test gets a fresh temporary directory and a recorded storage of 300 frames made in SetUp.
// The helpers below damage copies of it, so the recorded file stays as it was for the cases that
// expect a good storage.
class VorlanInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 300 here is the count the tests expect back: "Record Count : 300", 300 frame rows,
        // and 300 JSON frames with one key frame in each ten.
        _recorded = std::make_unique<RecordedStorage>(_directory.file("recorded.kvf"), 300);
        _media = RecordedStorage::chain(_recorded->path(), PageType::Media);
        // brokenLink reads _media[0] and patches _media[2], so SetUp stops here before any test
        // could index past a chain that is too short.
        ASSERT_GT(_media.size(), 3u);
    }

    // A copy of the recorded storage whose third media page no longer links back to the second.
    std::string brokenLink() {
        // Patch a copy, never the recorded file, because other cases in the same test still run
        // the program on the good storage.
        const std::string path = copy("broken-link.kvf");
        // The third media page's Previous field now holds the first page's number instead of the
        // second's. A walk of the chain stops at that page with "track MDEA, page N: links back to
        // page", which ExitCodesAndMessages matches.
        RecordedStorage::patchUInt32(path, RecordedStorage::pageOffset(_media[2]) + PageLayout::Previous,
                                     _media[0]);
        return path;
    }
    // A storage that keeps info settings and its own log (its file storage had the switch on).
    std::string keptInfoAndLog() {
        const std::string path = _directory.file("kept.kvf");
        File::create(path, 1);
        // The manual clock pins every stamp to 2026/02/03 04:05:06, so
        // ShowsInfoAndLogWhenTheStorageKeepsThem can match the log lines literally.
        testing::ManualClock clock(DateTime(2026, 2, 3, 4, 5, 6));
        FileStorage storage;
        storage.setClock(&clock);
        storage.setSize(RecordedStorage::DeviceSize);
        storage.setStorageLogEnabled(true);
        // The open of this fresh file is expected to return false. The storage is then formatted
        // all the same, with the settings below.
        EXPECT_FALSE(storage.open(path));
        FormatParameters parameters;
        parameters.pageSize = RecordedStorage::PageSize;
        // A Backup recorder type shows up as the "[FORMAT-BKUP]" entry in the storage's log.
        parameters.recorderType = RecorderType::Backup;
        // Both pairs come back as "model = KV-1" and "site = north gate" lines under [Info], and
        // as the JSON "info" object.
        parameters.info = {{"model", "KV-1"}, {"site", "north gate"}};
        storage.format(parameters);
        storage.log("a line of my own", 2, false);
        // Closing with true is what writes the "[path, CLOSE] flush = true" log entry that the
        // test expects.
        EXPECT_TRUE(storage.close(true));
        return path;
    }
    // overwrite_existing lets the same name be copied again within one test without an error.
    std::string copy(const std::string& name) {
        const std::string path = _directory.file(name);
        std::filesystem::copy_file(_recorded->path(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // The declaration order matters here: members are destroyed in reverse order, so _recorded's
    // file goes before the directory that holds it.
    TemporaryDirectory _directory;
    std::unique_ptr<RecordedStorage> _recorded;
    std::vector<uint32_t> _media;
};

TEST_F(VorlanInfoTest, ExitCodesAndMessages) {
    const std::string good = _recorded->path();
    const std::string text = _directory.file("notes.txt");
    std::ofstream(text) << "not a storage, only some text that is long enough to look like something\n";
    const std::string cut = copy("cut.kvf");
    // The last page of the file goes: a track's last page is then missing, which open checks.
    uint32_t highest = 0;
    for (const PageType& type : {PageType::Media, PageType::Timeline, PageType::RecordingTable}) {
        for (uint32_t page : RecordedStorage::chain(good, type)) highest = std::max(highest, page);
    }
    RecordedStorage::truncate(cut, RecordedStorage::pageOffset(highest));
    const std::string broken = brokenLink();
    const std::string empty = _directory.file("empty.kvf");
    // The temporary stream creates a file of zero bytes and closes it at once.
    std::ofstream{empty};
    // A storage with no frames recorded, which the program reports as " NO TRACK" and "OK: 0
    // tracks".
    const RecordedStorage unrecorded(_directory.file("unrecorded.kvf"), 0);
    const std::string mediaPage2 = "track MDEA, page " + std::to_string(_media[2]);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> out;  // texts the output must contain
        std::vector<std::string> err;  // texts the errors must contain
    };
    // Exit 0 is success, 1 is a file that cannot be read or fails verification, and 2 is wrong
    // usage. A broken chain without --verify still exits 0 and only reports where the walk
    // stopped.
    const Case cases[] = {
        {"help", {"--help"}, 0, {"Usage: vorlan-info [options] FILE"}, {}},
        {"help wins over the rest", {"--verify", "--help", "missing.kvf"}, 0, {"Usage: vorlan-info"}, {}},
        {"no file", {}, 2, {}, {"no FILE given", "Usage: vorlan-info"}},
        {"only --verify", {"--verify"}, 2, {}, {"no FILE given"}},
        {"two files", {good, good}, 2, {}, {"only one FILE"}},
        {"an unknown option", {"--fast", good}, 2, {}, {"not expected: --fast"}},
        {"a missing file", {_directory.file("missing.kvf")}, 1, {}, {"missing.kvf: no such file"}},
        {"a directory", {_directory.path()}, 1, {}, {"is a directory"}},
        {"a text file", {text}, 1, {}, {"notes.txt: not a Vorlan storage"}},
        {"an empty file", {empty}, 1, {}, {"not a Vorlan storage"}},
        {"a file cut short",
         {"--verify", cut},
         1,
         {},
         {"cut.kvf: the storage is corrupt", "vorlan-repair " + cut + " may recover it"}},
        {"a storage",
         {good},
         0,
         {"[Storage Info]----", "Record Type      :BKUP", "Page Size        : 8K", "Track Count      : 3",
          "[Track Info]----", "[Track MDEA]----", "Page Type        : MDEA", "Record Count     : 300",
          "First DateTime   : 2026/01/01 10:00:00", "Last DateTime    : 2026/01/01 10:00:59",
          "[Track TIML]----", "[Track RTBL]----"},
         {}},
        {"a storage, verified", {"--verify", good}, 0, {"[Verify]----", "OK: 3 tracks"}, {}},
        {"a storage, verified, option last", {good, "--verify"}, 0, {"OK: 3 tracks"}, {}},
        {"a storage without recording",
         {"--verify", unrecorded.path()},
         0,
         {" NO TRACK", "OK: 0 tracks"},
         {}},
        {"a broken chain", {broken}, 0, {"Walk Stopped     : " + mediaPage2 + ": links back to page"}, {}},
        {"a broken chain, verified",
         {"--verify", broken},
         1,
         {"FAILED"},
         {"broken-link.kvf: verification failed: " + mediaPage2 + ": links back to page",
          "vorlan-repair " + broken + " may recover it"}},
    };
    // Each expected text need only appear somewhere in its stream. SCOPED_TRACE names the case in
    // any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runInfo(_directory, c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        for (const std::string& expected : c.out)
            EXPECT_NE(std::string::npos, run.out.find(expected)) << expected;
        for (const std::string& expected : c.err)
            EXPECT_NE(std::string::npos, run.err.find(expected)) << expected;
        // A successful run must write nothing at all to stderr.
        if (c.exitCode == 0) {
            EXPECT_EQ("", run.err);
        }
    }
}

// The conventions every tool shares: --version, -h, --opt=value, and --loglevel deciding what
// reaches stderr, the engine's lines each marked "vorlan: ".
TEST_F(VorlanInfoTest, CommandLineConventions) {
    const std::string good = _recorded->path();
    const std::string missing = _directory.file("missing.kvf");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a text the output must contain
        // With errStart the errors must begin with the text (find returns 0); without it they must
        // equal it exactly, so an empty err means a silent stderr.
        std::string err;  // the whole of the errors, or with `errStart` their beginning
        bool errStart;
    };
    // KAVRION_VERSION is a string literal, so it joins the neighbouring literals into one expected
    // line.
    const Case cases[] = {
        {"version", {"--version"}, 0, "vorlan-info " KAVRION_VERSION "\n", "", false},
        {"short help", {"-h"}, 0, "\nExit status:\n  0    OK\n", "", false},
        {"help lists the options",
         {"--help"},
         0,
         "      --loglevel LEVEL    how much to say on stderr",
         "",
         false},
        {"--opt=value", {"--loglevel=error", "--verify", good}, 0, "OK: 3 tracks", "", false},
        {"quiet on success", {"--loglevel", "quiet", "--verify", good}, 0, "OK: 3 tracks", "", false},
        {"quiet on failure: the status speaks", {"--loglevel=quiet", missing}, 1, "", "", false},
        {"error on failure",
         {"--loglevel=error", missing},
         1,
         "",
         "vorlan-info: " + missing + ": no such file\n",
         false},
        {"debug: the engine's lines, marked",
         {"--loglevel", "debug", good},
         0,
         "[Track MDEA]",
         "vorlan: ",
         true},
        {"an unknown level",
         {"--loglevel", "loud", good},
         2,
         "",
         "vorlan-info: --loglevel: loud: not a level (use quiet|error|warning|info|debug)\n"
         "Usage: vorlan-info [options] FILE\n"
         "Try 'vorlan-info --help' for more information.\n",
         false},
        {"a value for a flag", {"--verify=sometimes", good}, 2, "", "vorlan-info: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runInfo(_directory, c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        // An empty expected out is found at position 0, so such cases check only the exit code and
        // stderr.
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        if (c.errStart) {
            EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
        } else {
            EXPECT_EQ(c.err, run.err);
        }
    }
    // At debug every line on stderr is the engine's.
    const ProgramRun debug = runInfo(_directory, {"--loglevel=debug", good});
    std::istringstream lines(debug.err);
    size_t count = 0;
    // The count rises once per line read. Without the check below, an empty stderr would pass this
    // loop without testing anything.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(0u, line.find("vorlan: ")) << line;
    EXPECT_GT(count, 0u);
}

TEST_F(VorlanInfoTest, ShowsInfoAndLogWhenTheStorageKeepsThem) {
    const std::string kept = keptInfoAndLog();
    const ProgramRun run = runInfo(_directory, {"--verify", kept});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);
    // Only the first log line's number is pinned, as "1". The later lines are matched from the
    // space before the stamp, because their numbers are not pinned. This storage has two tracks,
    // against the recorded storage's three.
    for (const std::string& expected :
         {std::string("[Info]----"), std::string("\nmodel = KV-1\nsite = north gate\n"),
          std::string("[Log]----"), std::string("\n1 2026/02/03 04:05:06 [FORMAT-BKUP] id: "),
          std::string(" 2026/02/03 04:05:06 a line of my own\n"),
          std::string(" 2026/02/03 04:05:06 [" + kept + ", CLOSE] flush = true\n"),
          std::string("OK: 2 tracks")}) {
        EXPECT_NE(std::string::npos, run.out.find(expected)) << expected << "\n" << run.out;
    }
    // The blocks must come in order: info settings, then the log, then the verdict.
    EXPECT_LT(run.out.find("[Info]"), run.out.find("[Log]"));
    EXPECT_LT(run.out.find("[Log]"), run.out.find("[Verify]"));

    // The recorded storage was made without the log switch, so neither block may appear for it.
    const ProgramRun recorded = runInfo(_directory, {_recorded->path()});
    EXPECT_EQ(std::string::npos, recorded.out.find("[Info]"))
        << "no block for a track the storage does not keep";
    EXPECT_EQ(std::string::npos, recorded.out.find("[Log]"));
}

TEST_F(VorlanInfoTest, ListsEveryFrameAsTextAndAsJson) {
    const ProgramRun text = runInfo(_directory, {"--frames", _recorded->path()});
    ASSERT_EQ(0, text.exitCode) << text.err;
    const size_t table = text.out.find("[Frames]");
    ASSERT_NE(std::string::npos, table);
    std::vector<std::string> rows;
    // The loop starts at the newline ending the line after "[Frames]", which skips the heading and
    // the column line. Each pass cuts one row up to the next newline, and the loop stops when that
    // newline is the output's last character. Every line after the table would therefore count as
    // a row, so the table must end the output.
    for (size_t at = text.out.find('\n', text.out.find('\n', table) + 1); at + 1 < text.out.size();) {
        const size_t end = text.out.find('\n', at + 1);
        rows.push_back(text.out.substr(at + 1, end - at - 1));
        at = end;
    }
    // One row per recorded frame.
    ASSERT_EQ(300u, rows.size());
    // Frame 0 is a key frame of 200 bytes; frame 1 is not, with 331.
    EXPECT_NE(std::string::npos,
              rows[0].find(std::to_string(_recorded->firstItemID()) + "  2026/01/01 10:00:00"));
    EXPECT_NE(std::string::npos, rows[0].find("  yes       200  704x480")) << rows[0];
    EXPECT_NE(std::string::npos, rows[1].find("  no        331  704x480")) << rows[1];

    const ProgramRun json = runInfo(_directory, {"--json", "--frames", "--verify", _recorded->path()});
    ASSERT_EQ(0, json.exitCode) << json.err;
    // parse throws on anything but a single JSON document, so stdout must hold the JSON and
    // nothing else, even with --verify given.
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(_recorded->path(), document["file"]);
    EXPECT_EQ(8192, document["storage"]["pageSize"]);
    EXPECT_TRUE(document["verify"]["ok"].get<bool>());
    const nlohmann::json& frames = document["frames"];
    ASSERT_EQ(300u, frames.size());
    EXPECT_EQ(_recorded->firstItemID(), frames[0]["itemID"].get<uint64_t>());
    EXPECT_EQ(_recorded->lastItemID(), frames[299]["itemID"].get<uint64_t>());
    EXPECT_EQ("2026/01/01 10:00:59", frames[299]["dateTime"]);
    size_t keys = 0;
    for (const nlohmann::json& frame : frames) keys += frame["key"].get<bool>() ? 1 : 0;
    // 300 frames with a key frame opening each group of ten give 30.
    EXPECT_EQ(30u, keys) << "a key frame opens every group of ten";
    EXPECT_EQ(331, frames[1]["size"]);
    bool media = false;
    for (const nlohmann::json& track : document["tracks"]) {
        // Track types are compared through typeText, the same text the program writes for a
        // track's type.
        if (track["type"] == StorageFault::typeText(PageType::Media)) {
            media = true;
            EXPECT_EQ(300, track["records"]);
        }
    }
    EXPECT_TRUE(media) << json.out.substr(0, 2000);
}

TEST_F(VorlanInfoTest, JsonKeepsInfoLogAndTheVerdictOfADamagedStorage) {
    const ProgramRun kept = runInfo(_directory, {"--json", keptInfoAndLog()});
    ASSERT_EQ(0, kept.exitCode) << kept.err;
    const nlohmann::json document = nlohmann::json::parse(kept.out);
    EXPECT_EQ("KV-1", document["info"]["model"]);
    EXPECT_EQ("north gate", document["info"]["site"]);
    bool line = false;
    for (const nlohmann::json& message : document["log"])
        line = line || message["text"] == "a line of my own";
    EXPECT_TRUE(line) << kept.out;
    // Without --frames the document has no "frames" key at all, not an empty list.
    EXPECT_FALSE(document.contains("frames")) << "frames only when asked for";

    const ProgramRun broken = runInfo(_directory, {"--json", "--verify", brokenLink()});
    // Even on a failed verification, stdout still parses as JSON; only the repair hint goes to
    // stderr.
    EXPECT_EQ(1, broken.exitCode);
    const nlohmann::json verdict = nlohmann::json::parse(broken.out);
    EXPECT_FALSE(verdict["verify"]["ok"].get<bool>());
    EXPECT_FALSE(verdict["verify"]["fault"].get<std::string>().empty());
    EXPECT_NE(std::string::npos, broken.err.find("vorlan-repair")) << "the hint stays on stderr";
}

TEST_F(VorlanInfoTest, LooksWithoutChangingAByte) {
    const std::string good = _recorded->path();
    const std::string broken = brokenLink();
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{good}, {"--verify", good}, {broken}, {"--verify", broken}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const std::string& path = arguments.back();
        // Snapshot the whole file before each run, so that any change of a single byte or of the
        // length is caught.
        const std::vector<uint8_t> before = RecordedStorage::contents(path);

        const ProgramRun run = runInfo(_directory, arguments);

        // Any exit status counts here, since the verify runs on the broken copy exit 1. Only the
        // bytes of the file are checked.
        EXPECT_NE(-1, run.exitCode) << "the program ran to its end";
        EXPECT_EQ(before.size(), std::filesystem::file_size(path));
        EXPECT_TRUE(before == RecordedStorage::contents(path)) << "the bytes are as they were";
    }
    // The recorded file, read after all four runs, still ends in the four bytes "h264".
    const std::vector<uint8_t> after = RecordedStorage::contents(good);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ("h264", std::string(after.end() - 4, after.end()))
        << "the trailer is still the end of the file";
}

}  // namespace
}  // namespace vorlan

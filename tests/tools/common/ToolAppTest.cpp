// A tool's command line as the shared layer parses it: help, version, usage mistakes and their
// messages, sizes, levels, combined flags and the progress file, each with the exit status the
// program would end with (or none when it goes on).
#include "tools/common/ToolApp.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TemporaryDirectory.h"

namespace vorlan::tools {
namespace {

using testing::TemporaryDirectory;

// What one parse gave: the exit status (nothing: the tool goes on), what it printed, the values.
struct Parsed {
    // Nothing means parse let the tool go on; a value is the status the program would exit with.
    std::optional<int> exit;
    std::string out;
    std::string err;
    bool all = false;
    bool brief = false;
    uint64_t size = 0;
    // Starts at Warning, the default the help text names; --loglevel and -v overwrite it.
    Verbosity::Level level = Verbosity::Level::Warning;
    std::vector<std::string> files;
    bool progressOpen = false;
};

// Builds a new ToolApp for each call with the same options, so no parse sees state left behind by
// another.
Parsed parse(std::vector<std::string> arguments) {
    Parsed parsed;
    ToolApp app("sample-tool", {"[options] FILE...", "--list"}, "Does a sample thing to every FILE.");
    app.setNotes("A note that applies to several options.");
    app.setExitStatus({{0, "done"},
                       {1,
                        "failed: the sample thing could not be done to one of the files, or one of the "
                        "files could not be read"},
                       {2, "wrong usage"}});
    app.cli().add_flag("-a,--all", parsed.all, "everything");
    app.cli().add_flag("-b", parsed.brief, "briefly");
    app.addSize("-s,--size", parsed.size, "at most SIZE");
    app.addLogLevel(parsed.level);
    app.addVerboseFlag("-v", parsed.level, Verbosity::Level::Debug, "say everything");
    // Adds --progress; its file is opened during parse, which is why progressOpen is read from the
    // app afterwards.
    app.addProgress();
    app.cli().add_option("FILE", parsed.files, "the files");
    // The program name goes first as argv[0], as it does on a real command line.
    arguments.insert(arguments.begin(), "sample-tool");
    std::vector<char*> argv;
    // argv points into the strings held by arguments, which stay alive until parse returns; data()
    // gives the writable char* that main's argv has.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    parsed.exit = app.parse(static_cast<int>(argv.size()), argv.data());
    parsed.out = ::testing::internal::GetCapturedStdout();
    parsed.err = ::testing::internal::GetCapturedStderr();
    parsed.progressOpen = app.progressFile().isOpen();
    return parsed;
}

// One line per usage pattern given to the ToolApp, the second starting "  or:  " under "Usage: ".
const std::string UsageLines =
    "Usage: sample-tool [options] FILE...\n"
    "  or:  sample-tool --list\n";
const std::string Hint = "Try 'sample-tool --help' for more information.\n";

TEST(ToolAppTest, HelpAndVersionGoToStdoutAndExitWithZero) {
    const Parsed version = parse({"--version"});
    EXPECT_EQ(0, version.exit);
    EXPECT_EQ("sample-tool " KAVRION_VERSION "\n", version.out);
    EXPECT_EQ("", version.err);

    for (const char* flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        // With -a before it and an argument after it, help still exits 0 and prints nothing on
        // stderr.
        const Parsed help = parse({"-a", flag, "never-read"});
        EXPECT_EQ(0, help.exit);
        EXPECT_EQ("", help.err);
        // The layout help2man reads: usage lines first, the description, the options, the notes,
        // the exit status.
        EXPECT_EQ(0u, help.out.find(UsageLines + "Does a sample thing to every FILE.\n\nOptions:\n"))
            << help.out;
        // Option names take the first 26 columns and their text starts there; wrapped text is
        // indented to the same column.
        const char* lines[] = {
            "\n  -h, --help              show this help and exit\n",
            "\n      --version           show the program's name and version and exit\n",
            "\n  -a, --all               everything\n",
            "\n  -b                      briefly\n",
            "\n  -s, --size SIZE         at most SIZE\n",
            "\n      --loglevel LEVEL    how much to say on stderr:\n"
            "                          quiet|error|warning|info|debug (default warning); the\n",
            "\n      --progress FILE     write machine-readable progress to FILE (- for\n"
            "                          standard output): key=value lines in blocks that end\n",
            "\n\nA note that applies to several options.\n",
            "\nExit status:\n  0    done\n"
            "  1    failed: the sample thing could not be done to one of the files, or one\n"
            "       of the files could not be read\n"
            "  2    wrong usage\n",
        };
        for (const char* line : lines)
            EXPECT_NE(std::string::npos, help.out.find(line)) << line << "\n" << help.out;
        // "  2    wrong usage\n" is 19 characters, so its start plus 18 is its newline; that
        // newline being the last character means the exit status section ends the help.
        EXPECT_EQ(help.out.size() - 1, help.out.find("  2    wrong usage\n") + 18)
            << "the exit status ends it";
        std::istringstream wrapped(help.out);
        // No help line is over 80 characters, which is why the loglevel, progress and exit status
        // texts wrap.
        for (std::string line; std::getline(wrapped, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(ToolAppTest, UsageMistakesExitWithTwoAndTheMessageUsageAndHintOnStderr) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the first line on stderr
    };
    // "-az" shows a flag group is taken letter by letter: -a is accepted and only -z is named.
    // 99999999999G is about 1.07 × 10^20 bytes, past the roughly 1.8 × 10^19 a uint64_t holds.
    const Case cases[] = {
        {{"--bogus", "x"}, "sample-tool: The following argument was not expected: --bogus"},
        {{"-z"}, "sample-tool: The following argument was not expected: -z"},
        {{"-az"}, "sample-tool: The following argument was not expected: -z"},
        {{"--size"}, "sample-tool: --size: 1 required SIZE missing"},
        {{"--size", "0"}, "sample-tool: --size: 0: a size must be above 0"},
        {{"--size=-2M"}, "sample-tool: --size: -2M: a size cannot be negative"},
        {{"-s", "1.5G"}, "sample-tool: --size: 1.5G: a size is a whole number (write 1536M, not 1.5G)"},
        {{"--size=12Q"},
         "sample-tool: --size: 12Q: unknown unit \"Q\" (use K, M, G, KiB, MiB, GiB, KB, MB or GB)"},
        {{"--size", "99999999999G"}, "sample-tool: --size: 99999999999G: too large"},
        {{"--loglevel", "loud"},
         "sample-tool: --loglevel: loud: not a level (use quiet|error|warning|info|debug)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(2, parsed.exit);
        EXPECT_EQ("", parsed.out);
        // Every mistake prints its own line, then the usage lines and the hint, all on stderr and
        // nothing on stdout.
        EXPECT_EQ(c.message + "\n" + UsageLines + Hint, parsed.err);
    }
}

TEST(ToolAppTest, TakesValuesWithEqualsCombinedFlagsSizesAndLevels) {
    struct Case {
        std::vector<std::string> arguments;
        bool all;
        bool brief;
        uint64_t size;
        Verbosity::Level level;
        std::vector<std::string> files;
    };
    using L = Verbosity::Level;
    // K, M and G count in 1024s (2M = 2097152, 3G = 3221225472), MB in 1000s (10MB = 10000000),
    // and a bare number is bytes; a repeated option keeps its last value; "-s4K" takes an attached
    // value and "-as" the next argument; after "--" everything is a FILE.
    const Case cases[] = {
        {{}, false, false, 0, L::Warning, {}},
        {{"-ab", "f"}, true, true, 0, L::Warning, {"f"}},
        {{"-ba"}, true, true, 0, L::Warning, {}},
        {{"--size=2M"}, false, false, 2097152, L::Warning, {}},
        {{"-s", "3G", "f"}, false, false, 3221225472ull, L::Warning, {"f"}},
        {{"-s4K"}, false, false, 4096, L::Warning, {}},
        {{"-as", "10MB"}, true, false, 10000000, L::Warning, {}},
        {{"--size", "1000"}, false, false, 1000, L::Warning, {}},
        {{"-s", "1K", "--size=2K", "--loglevel=info", "--loglevel=error"}, false, false, 2048, L::Error, {}},
        {{"--loglevel=quiet"}, false, false, 0, L::Quiet, {}},
        {{"--loglevel", "info"}, false, false, 0, L::Info, {}},
        {{"-v"}, false, false, 0, L::Debug, {}},
        {{"f", "--", "-a", "--size=1"}, false, false, 0, L::Warning, {"f", "-a", "--size=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(std::nullopt, parsed.exit) << parsed.err;
        // A parse that goes on prints nothing to either stream.
        EXPECT_EQ("", parsed.out + parsed.err);
        EXPECT_EQ(c.all, parsed.all);
        EXPECT_EQ(c.brief, parsed.brief);
        EXPECT_EQ(c.size, parsed.size);
        EXPECT_EQ(c.level, parsed.level);
        EXPECT_EQ(c.files, parsed.files);
    }
}

TEST(ToolAppTest, AProgressFileThatCannotBeOpenedIsAUsageMistake) {
    TemporaryDirectory directory;
    const std::string missing = directory.file("missing/progress.txt");
    const Parsed refused = parse({"--progress", missing});
    EXPECT_EQ(2, refused.exit);
    // The message carries the path and the reason the open failed, followed by the same usage
    // lines and hint as any other mistake.
    EXPECT_EQ("sample-tool: --progress: " + missing + ": No such file or directory\n" + UsageLines + Hint,
              refused.err);

    const Parsed opened = parse({"--progress=" + directory.file("progress.txt")});
    EXPECT_EQ(std::nullopt, opened.exit) << opened.err;
    EXPECT_TRUE(opened.progressOpen);
    // Without --progress no file is opened.
    const Parsed none = parse({});
    EXPECT_FALSE(none.progressOpen);
}

TEST(ToolAppTest, ReportsTheToolsOwnUsageMistakesTheSameWay) {
    // No options are added here: usageError uses only the name and the usage lines.
    ToolApp app("sample-tool", {"[options] FILE...", "--list"}, "Does a sample thing.");
    ::testing::internal::CaptureStderr();
    // usageError prints the given text as its message and returns 2, the status for the tool to
    // exit with.
    EXPECT_EQ(2, app.usageError("no FILE given"));
    EXPECT_EQ("sample-tool: no FILE given\n" + UsageLines + Hint, ::testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace vorlan::tools

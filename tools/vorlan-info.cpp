// vorlan-info [options] FILE: what a Vorlan storage holds, with --verify
// whether it holds together, with --frames every frame it holds, and with --json all of it as one
// JSON document for scripts. The storage is opened read-only, so that looking at a storage (one the converter
// just wrote, with its closing "h264" behind it, or one that is damaged) never changes a byte of
// it.
//
// The storage's own INFO settings and LOG messages are shown when it keeps them. A storage that
// fails to open or to verify gets a hint at the repair tool on stderr.
//
// Exit codes: 0 fine, 1 the storage cannot be opened or fails verification, 2 wrong usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "tools/common/EngineLog.h"
#include "tools/common/ToolApp.h"
#include "tools/common/ToolMessages.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/tracks/LogTrack.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/StorageInspector.h"
#include "vorlan/util/StorageVerifier.h"
#include "vorlan/util/TrackSummary.h"

using namespace vorlan;
using vorlan::tools::EngineLog;
using vorlan::tools::ToolApp;
using vorlan::tools::ToolMessages;
using vorlan::tools::Verbosity;
using Json = nlohmann::ordered_json;

namespace {

// ExitUsage appears only in the help text; usage errors are returned through app.parse or
// app.usageError.
constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The width of the rules in the storage's information dump.
constexpr size_t RuleWidth = 59;

// Pads the bracketed title with dashes to RuleWidth: "[Info]" is 6 characters, so 53 dashes follow
// it. A title whose brackets already reach 59 characters is returned unpadded.
std::string heading(const std::string& title) {
    std::string line = "[" + title + "]";
    if (line.size() < RuleWidth) line.append(RuleWidth - line.size(), '-');
    return line;
}

// An unset time prints as "-", so text columns and JSON strings always have something to show.
std::string timeText(const DateTime& time) {
    if (time.isUnset()) return "-";
    FormatableBuffer<32> text;
    time.toString(text);
    return text.text();
}

// The type text comes from StorageFault::typeText, which is the same naming used for fault
// messages and for the JSON summaries; the stop line appears only when the track walk ended early.
void printSummary(const TrackSummary& summary) {
    const std::string type = StorageFault::typeText(summary.type);
    std::printf("%s\n", heading("Track " + type).c_str());
    std::printf("Page Type        : %s\n", type.c_str());
    std::printf("Page Count       : %u\n", summary.pageCount);
    std::printf("Record Count     : %llu\n", static_cast<unsigned long long>(summary.recordCount));
    std::printf("First Item ID    : %llu\n", static_cast<unsigned long long>(summary.firstItemID));
    std::printf("Last Item ID     : %llu\n", static_cast<unsigned long long>(summary.lastItemID));
    std::printf("First DateTime   : %s\n", timeText(summary.firstDateTime).c_str());
    std::printf("Last DateTime    : %s\n", timeText(summary.lastDateTime).c_str());
    if (summary.stoppedBy) std::printf("Walk Stopped     : %s\n", summary.stoppedBy->text().c_str());
}

// Settings print in the key order of the std::map; when reading stops early, what was read is
// printed first and the reason after it.
void printInfo(StorageInspector& inspector) {
    std::string problem;
    const std::map<std::string, std::string> info = inspector.info(problem);
    std::printf("%s\n", heading("Info").c_str());
    for (const auto& [key, value] : info) std::printf("%s = %s\n", key.c_str(), value.c_str());
    if (!problem.empty()) std::printf("Read Stopped     : %s\n", problem.c_str());
}

// Messages print in the order the inspector returns them; a read problem is reported after
// whatever messages were recovered.
void printLog(StorageInspector& inspector) {
    std::string problem;
    const std::vector<LogTrack::Message> messages = inspector.logMessages(problem);
    std::printf("%s\n", heading("Log").c_str());
    for (const LogTrack::Message& message : messages) {
        std::printf("%u %s %s\n", message.number, timeText(message.dateTime).c_str(), message.text.c_str());
    }
    if (!problem.empty()) std::printf("Read Stopped     : %s\n", problem.c_str());
}

// Points at the tool that may bring a damaged storage back.
void repairHint(const ToolMessages& messages, const std::string& path) {
    // Written to stderr through messages.error, so the hint never mixes with the report or the
    // JSON on stdout.
    messages.error(path + ": vorlan-repair " + path + " may recover it");
}

// Whether the file begins with a super block that names a storage. Open answers only yes or no;
// this tells a file that is no storage at all from a storage that fails its check.
bool holdsSuperBlock(const std::string& path, std::string& error) {
    // The file is opened read-only, so this early check cannot change the storage either.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool valid = false;
    try {
        SuperBlock superBlock;
        // The handle stands in for the write handle too, but the block is only loaded, never
        // committed; no page is read through it, so the sector size is only remembered.
        superBlock.load(handle, handle, 0, FileStorage::DefaultIoMinBlockSize);
        // The error text is set only on failure: an invalid block gives its own reason, and an
        // engine exception gives a "cannot be read" text.
        valid = superBlock.isValid();
        if (!valid) error = "not a Vorlan storage: " + superBlock.invalidReason();
    } catch (const Exception& e) {
        error = std::string("cannot be read: ") + e.message();
    }
    ::close(handle);
    return valid;
}

// Each flag only adds output; none of them changes how the storage is opened.
struct Options {
    bool verify = false;
    bool frames = false;
    bool json = false;
};

// Anything that prints itself into a FormatableBuffer, as text.
template <typename Value>
std::string textOf(const Value& value) {
    // Any type with toString into a FormatableBuffer works here; output is limited to what fits in
    // the 256-byte buffer.
    FormatableBuffer<256> text;
    value.toString(text);
    return text.text();
}

// One row per media record, copied out of the MediaElement so that printing and JSON work from the
// same values.
struct FrameRow {
    uint64_t itemID;
    DateTime dateTime;
    uint64_t timestamp;
    bool key;
    uint32_t size;
    uint16_t width;
    uint16_t height;
};

// The media track's frames in order. A record that cannot be read ends the list, and `problem`
// says where.
std::vector<FrameRow> readFrames(Storage& storage, std::string& problem) {
    // A frame counts as key only when it is video with sequence 0. When the first record already
    // fails, the problem names item "-", because no row exists yet.
    std::vector<FrameRow> rows;
    MediaTrackIterator media(storage);
    for (bool more = media.first(); more; more = media.next()) {
        MediaElement frame;
        if (!media.read(frame)) {
            problem = "the record after item " +
                      (rows.empty() ? std::string("-") : std::to_string(rows.back().itemID)) +
                      " cannot be read";
            break;
        }
        const bool key = frame.mediaType() == MediaType::Video && frame.sequence() == 0;
        rows.push_back({frame.mediaID(), frame.dateTime(), frame.timestamp(), key, frame.dataSize(),
                        frame.width(), frame.height()});
    }
    return rows;
}

// The column widths of the header match the row format, so the columns line up as long as values
// fit (item IDs up to 10 digits).
void printFrames(const std::vector<FrameRow>& rows, const std::string& problem) {
    std::printf("%s\n", heading("Frames").c_str());
    std::printf("%10s  %-23s  %10s  %-3s  %8s  %s\n", "Item ID", "DateTime", "Time (ms)", "Key", "Size",
                "Picture");
    for (const FrameRow& row : rows) {
        std::printf("%10llu  %-23s  %10llu  %-3s  %8u  %ux%u\n", static_cast<unsigned long long>(row.itemID),
                    timeText(row.dateTime).c_str(), static_cast<unsigned long long>(row.timestamp),
                    row.key ? "yes" : "no", row.size, row.width, row.height);
    }
    if (!problem.empty()) std::printf("Read Stopped     : %s\n", problem.c_str());
}

// ordered_json keeps insertion order, so the keys appear in the JSON exactly in the order they are
// set here.
Json storageJson(Storage& storage) {
    SuperBlock& block = storage.superBlock();
    Json out;
    out["recordType"] = textOf(block.recordType());
    out["ioBlockSize"] = block.ioMinBlockSize();
    out["version"] = block.version();
    out["byteOrder"] = block.pageByteOrder() == ByteOrder::BigEndian ? "big" : "little";
    out["pageSize"] = block.pageSize();
    out["pageCount"] = block.pageCount();
    out["repositoryID"] = textOf(block.repositoryID());
    out["storageID"] = textOf(block.storageID());
    out["formattedTime"] = timeText(block.formattedTime());
    out["description"] = block.description();
    out["firstPageOffset"] = block.firstPageOffset();
    out["freePageNumber"] = block.freePageNumber();
    out["trackCount"] = block.trackCount();
    return out;
}

// Lists the raw track-list entries, including the page checksums, in registry order.
Json trackListJson(Storage& storage) {
    Json list = Json::array();
    for (const TrackListItem& item : storage.trackRegistry().items()) {
        list.push_back({{"type", textOf(item.type())},
                        {"flags", item.flags()},
                        {"firstPage", item.firstPage()},
                        {"firstPageChecksum", item.firstPageChecksum()},
                        {"lastPage", item.lastPage()},
                        {"lastPageChecksum", item.lastPageChecksum()}});
    }
    return list;
}

// Unlike the text output, unset times become JSON null rather than "-", and walkStopped is present
// only when a walk ended early.
Json summaryJson(const TrackSummary& summary) {
    Json out;
    out["type"] = StorageFault::typeText(summary.type);
    out["pages"] = summary.pageCount;
    out["records"] = summary.recordCount;
    out["firstItemID"] = summary.firstItemID;
    out["lastItemID"] = summary.lastItemID;
    out["firstDateTime"] =
        summary.firstDateTime.isUnset() ? Json(nullptr) : Json(timeText(summary.firstDateTime));
    out["lastDateTime"] =
        summary.lastDateTime.isUnset() ? Json(nullptr) : Json(timeText(summary.lastDateTime));
    if (summary.stoppedBy) out["walkStopped"] = summary.stoppedBy->text();
    return out;
}

// Frame times go through timeText, so an unset time here is "-", not null as in summaryJson.
Json framesJson(const std::vector<FrameRow>& rows) {
    Json list = Json::array();
    for (const FrameRow& row : rows) {
        list.push_back({{"itemID", row.itemID},
                        {"dateTime", timeText(row.dateTime)},
                        {"timestamp", row.timestamp},
                        {"key", row.key},
                        {"size", row.size},
                        {"width", row.width},
                        {"height", row.height}});
    }
    return list;
}

// The checks go from cheapest to deepest: existence, directory, super block, then a read-only
// open. Each failure returns ExitFailed before anything is written to stdout.
int inspect(const std::string& path, const Options& options, const ToolMessages& messages) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        messages.error(path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
        return ExitFailed;
    }
    if (S_ISDIR(status.st_mode)) {
        messages.error(path + ": is a directory, not a storage");
        return ExitFailed;
    }
    std::string error;
    if (!holdsSuperBlock(path, error)) {
        messages.error(path + ": " + error);
        return ExitFailed;
    }

    FileStorage storage;
    bool opened = false;
    try {
        // openReadOnly can either throw or return false; both paths below report the failure and
        // give the repair hint.
        opened = storage.openReadOnly(path);
    } catch (const Exception& e) {
        // A storage whose tracks cannot be initialised (a full bad page, say).
        messages.error(path + ": the storage cannot be opened: " + e.name() + ": " + e.message());
        repairHint(messages, path);
        return ExitFailed;
    }
    // openFailure may be empty, in which case a general description of the open check stands in
    // for the specific fault.
    if (!opened) {
        const std::string fault = storage.openFailure();
        messages.error(path + ": the storage is corrupt: " +
                       (fault.empty()
                            ? "it fails the check of open (a track does not start or end at the pages "
                              "its track list names, or a journal is pending)"
                            : fault));
        repairHint(messages, path);
        return ExitFailed;
    }

    // The summaries are computed once and shared by both the JSON and the text output.
    StorageInspector inspector(storage);
    const std::vector<TrackSummary> summaries = inspector.summarize();
    const bool hasInfo = storage.trackRegistry().hasTrack(PageType::Info);
    const bool hasLog = storage.trackRegistry().hasTrack(PageType::Log);
    // The JSON document is only built up here; it is printed after the frames and verify sections
    // so that it can include them.
    Json document;
    if (options.json) {
        document["file"] = path;
        document["storage"] = storageJson(storage);
        document["trackList"] = trackListJson(storage);
        document["tracks"] = Json::array();
        for (const TrackSummary& summary : summaries) document["tracks"].push_back(summaryJson(summary));
        if (hasInfo) {
            std::string problem;
            document["info"] = Json::object();
            // Settings become JSON object members; a problem is recorded beside the object rather
            // than inside it.
            for (const auto& [key, value] : inspector.info(problem)) document["info"][key] = value;
            if (!problem.empty()) document["infoStopped"] = problem;
        }
        if (hasLog) {
            std::string problem;
            document["log"] = Json::array();
            for (const LogTrack::Message& message : inspector.logMessages(problem)) {
                document["log"].push_back({{"number", message.number},
                                           {"dateTime", timeText(message.dateTime)},
                                           {"text", message.text}});
            }
            if (!problem.empty()) document["logStopped"] = problem;
        }
    } else {
        // The storage's own dump lines come first, then the track list, then one block per
        // summary.
        for (const std::string& line : storage.informationLines()) std::printf("%s\n", line.c_str());
        for (const std::string& line : storage.trackListLines()) std::printf("%s\n", line.c_str());
        for (const TrackSummary& summary : summaries) printSummary(summary);
        if (hasInfo) printInfo(inspector);
        if (hasLog) printLog(inspector);
    }

    // The frame list is read after the summaries and goes into the same output form that the other
    // sections use.
    if (options.frames) {
        std::string problem;
        const std::vector<FrameRow> rows = readFrames(storage, problem);
        if (options.json) {
            document["frames"] = framesJson(rows);
            if (!problem.empty()) document["framesStopped"] = problem;
        } else {
            printFrames(rows, problem);
        }
    }

    int result = ExitOK;
    // Verification runs last. The page and record totals are summed over the verifier's own
    // summaries, not the inspector's.
    if (options.verify) {
        StorageVerifier verifier(storage);
        const std::optional<StorageFault> fault = verifier.verify();
        uint64_t pages = 0;
        uint64_t records = 0;
        for (const TrackSummary& summary : verifier.summaries()) {
            pages += summary.pageCount;
            records += summary.recordCount;
        }
        if (options.json) {
            document["verify"] = {{"ok", !fault.has_value()},
                                  {"fault", fault ? Json(fault->text()) : Json(nullptr)},
                                  {"tracks", verifier.summaries().size()},
                                  {"pages", pages},
                                  {"records", records}};
        } else {
            std::printf("%s\n", heading("Verify").c_str());
            if (fault) {
                std::printf("FAILED\n");
            } else {
                std::printf("OK: %zu tracks, %llu pages, %llu records\n", verifier.summaries().size(),
                            static_cast<unsigned long long>(pages), static_cast<unsigned long long>(records));
            }
        }
        // A fault sets the exit status to 1, but the report, and the JSON document with verify.ok
        // false, is still printed.
        if (fault) {
            messages.error(path + ": verification failed: " + fault->text());
            repairHint(messages, path);
            result = ExitFailed;
        }
    }
    // Texts from a damaged storage need not be UTF-8; JSON must be, so such bytes are replaced.
    if (options.json) {
        // Indented by two spaces, with ensure_ascii off so valid UTF-8 passes unchanged and
        // invalid bytes are replaced.
        std::fputs(document.dump(2, ' ', false, Json::error_handler_t::replace).c_str(), stdout);
        std::fputc('\n', stdout);
    }
    // Reached on both success and verify failure; the early returns above do not pass through
    // here.
    storage.close(false);
    return result;
}

}  // namespace

// The options are bound to locals here instead of through a describe helper; level defaults to
// Warning.
int main(int argc, char** argv) {
    ToolApp app("vorlan-info", {"[options] FILE"},
                "Prints the storage information, the track list and, for every track, its pages, records,\n"
                "first and last item IDs and times; then the storage's info settings and its own log, when\n"
                "it keeps them. FILE is opened read-only and never changed.");
    Options chosen;
    std::vector<std::string> files;
    Verbosity::Level level = Verbosity::Level::Warning;
    app.cli().add_flag("--verify", chosen.verify,
                       "also check every chain (links, stamps, ends), the item IDs of every track and\n"
                       "that every timeline record names its media record; stops at the first fault");
    app.cli().add_flag("--frames", chosen.frames,
                       "also list every frame of the media track: item ID, date and time, time stamp\n"
                       "(ms), key frame or not, size in bytes, picture size");
    app.cli().add_flag("--json", chosen.json, "print all of it as one JSON document instead of text");
    app.addLogLevel(level);
    app.cli().add_option("FILE", files, "the storage");
    app.setNotes("A storage that fails to open or to verify gets a hint at vorlan-repair on stderr.");
    app.setExitStatus({{ExitOK, "OK"},
                       {ExitFailed, "the storage cannot be opened or fails verification"},
                       {ExitUsage, "wrong usage"}});
    if (std::optional<int> exit = app.parse(argc, argv)) return *exit;
    // Exactly one FILE is accepted; none or several is a usage error.
    if (files.size() != 1) return app.usageError(files.empty() ? "no FILE given" : "only one FILE at a time");

    const ToolMessages messages(app.program(), level);
    const EngineLog engineLog(level);
    // Exceptions that escape inspect are reported with the path and end with ExitFailed.
    try {
        return inspect(files.front(), chosen, messages);
    } catch (const Exception& e) {
        messages.error(files.front() + ": " + e.name() + ": " + e.message());
    } catch (const std::exception& e) {
        messages.error(files.front() + ": " + e.what());
    }
    return ExitFailed;
}

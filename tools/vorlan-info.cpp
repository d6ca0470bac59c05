// vorlan-info [--verify] FILE: what a Vorlan storage holds, and with --verify whether it holds
// together. The storage is opened read-only, so that looking at a storage (one the converter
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

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/FileStorage.h"
#include "vorlan/LogTrack.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/StorageInspector.h"
#include "vorlan/util/StorageVerifier.h"
#include "vorlan/util/TrackSummary.h"

using namespace vorlan;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The width of the rules in the storage's information dump.
constexpr size_t RuleWidth = 59;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: vorlan-info [--verify] FILE\n"
                 "Prints the storage information, the track list and, for every track, its pages, records,\n"
                 "first and last item IDs and times; then the storage's info settings and its own log, when\n"
                 "it keeps them. FILE is opened read-only and never changed.\n"
                 "  --verify  also check every chain (links, stamps, ends), the item IDs of every track and\n"
                 "            that every timeline record names its media record; stops at the first fault\n"
                 "  --help    this text\n"
                 "Exit codes: 0 OK, 1 the storage cannot be opened or fails verification, 2 wrong usage.\n");
}

std::string heading(const std::string& title) {
    std::string line = "[" + title + "]";
    if (line.size() < RuleWidth) line.append(RuleWidth - line.size(), '-');
    return line;
}

std::string timeText(const DateTime& time) {
    if (time.isUnset()) return "-";
    FormatableBuffer<32> text;
    time.toString(text);
    return text.text();
}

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

void printInfo(StorageInspector& inspector) {
    std::string problem;
    const std::map<std::string, std::string> info = inspector.info(problem);
    std::printf("%s\n", heading("Info").c_str());
    for (const auto& [key, value] : info) std::printf("%s = %s\n", key.c_str(), value.c_str());
    if (!problem.empty()) std::printf("Read Stopped     : %s\n", problem.c_str());
}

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
void repairHint(const std::string& path) {
    std::fprintf(stderr, "vorlan-info: %s: vorlan-repair %s may recover it\n", path.c_str(), path.c_str());
}

// Whether the file begins with a super block that names a storage. Open answers only yes or no;
// this tells a file that is no storage at all from a storage that fails its check.
bool holdsSuperBlock(const std::string& path, std::string& error) {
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
        valid = superBlock.isValid();
        if (!valid) error = "not a Vorlan storage (no valid super block)";
    } catch (const Exception& e) {
        error = std::string("cannot be read: ") + e.message();
    }
    ::close(handle);
    return valid;
}

int inspect(const std::string& path, bool verify) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "vorlan-info: %s: %s\n", path.c_str(),
                     errno == ENOENT ? "no such file" : std::strerror(errno));
        return ExitFailed;
    }
    if (S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "vorlan-info: %s: is a directory, not a storage\n", path.c_str());
        return ExitFailed;
    }
    std::string error;
    if (!holdsSuperBlock(path, error)) {
        std::fprintf(stderr, "vorlan-info: %s: %s\n", path.c_str(), error.c_str());
        return ExitFailed;
    }

    FileStorage storage;
    bool opened = false;
    try {
        opened = storage.openReadOnly(path);
    } catch (const Exception& e) {
        // A storage whose tracks cannot be initialised (a full bad page, say).
        std::fprintf(stderr, "vorlan-info: %s: the storage cannot be opened: %s: %s\n", path.c_str(), e.name(),
                     e.message());
        repairHint(path);
        return ExitFailed;
    }
    if (!opened) {
        std::fprintf(
            stderr,
            "vorlan-info: %s: the storage is corrupt: it fails the check of open (a track does not start "
            "or end at the pages its track list names, or a journal is pending)\n",
            path.c_str());
        repairHint(path);
        return ExitFailed;
    }

    for (const std::string& line : storage.informationLines()) std::printf("%s\n", line.c_str());
    for (const std::string& line : storage.trackListLines()) std::printf("%s\n", line.c_str());
    StorageInspector inspector(storage);
    for (const TrackSummary& summary : inspector.summarize()) printSummary(summary);
    if (storage.trackRegistry().hasTrack(PageType::Info)) printInfo(inspector);
    if (storage.trackRegistry().hasTrack(PageType::Log)) printLog(inspector);

    int result = ExitOK;
    if (verify) {
        StorageVerifier verifier(storage);
        const std::optional<StorageFault> fault = verifier.verify();
        std::printf("%s\n", heading("Verify").c_str());
        if (fault) {
            std::printf("FAILED\n");
            std::fflush(stdout);
            std::fprintf(stderr, "vorlan-info: %s: verification failed: %s\n", path.c_str(),
                         fault->text().c_str());
            repairHint(path);
            result = ExitFailed;
        } else {
            uint64_t pages = 0;
            uint64_t records = 0;
            for (const TrackSummary& summary : verifier.summaries()) {
                pages += summary.pageCount;
                records += summary.recordCount;
            }
            std::printf("OK: %zu tracks, %llu pages, %llu records\n", verifier.summaries().size(),
                        static_cast<unsigned long long>(pages), static_cast<unsigned long long>(records));
        }
    }
    storage.close(false);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bool verify = false;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options && argument == "--help") {
            usage(stdout);
            return ExitOK;
        }
        if (options && argument == "--verify") {
            verify = true;
        } else if (options && argument == "--") {
            options = false;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "vorlan-info: unknown option %s\n", argument.c_str());
            usage(stderr);
            return ExitUsage;
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 1) {
        std::fprintf(stderr, "vorlan-info: %s\n",
                     files.empty() ? "no FILE given" : "only one FILE at a time");
        usage(stderr);
        return ExitUsage;
    }
    try {
        return inspect(files.front(), verify);
    } catch (const Exception& e) {
        std::fprintf(stderr, "vorlan-info: %s: %s: %s\n", files.front().c_str(), e.name(), e.message());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlan-info: %s: %s\n", files.front().c_str(), e.what());
    }
    return ExitFailed;
}

// vorlan-repair [options] FILE: repairs a Vorlan storage that an interrupted
// recording (a killed process, a power cut, a removed device) left behind. The storage is opened
// with full correction and recovery: chains end where they really end, records that never fully
// reached the device are cut, the tracks are cut back to a common end and the timeline, the
// recording table and the data index are rebuilt from the newer records. The lines the repair
// reports are printed and kept in the storage's own log.
//
// FILE itself is never half repaired: the repair works on a copy beside it, which replaces FILE
// only once it opens repaired and verifies. A storage that needs nothing is left untouched. A
// file that ended in the converter's "h264" still ends in it.
//
// -n has meant --dry-run here from the start and scripts rely on it, so unlike the other tools -n
// is not --no-overwrite; -o never replaces an existing file unless -y is given.
//
// Exit codes: 0 repaired or nothing to repair, 1 cannot be repaired (FILE unchanged), 2 usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "tools/common/EngineLog.h"
#include "tools/common/ToolApp.h"
#include "tools/common/ToolMessages.h"
#include "vorlan/FileStorage.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/StorageVerifier.h"
#include "vorlan/util/TrackSummary.h"

using namespace vorlan;
using vorlan::tools::EngineLog;
using vorlan::tools::ToolApp;
using vorlan::tools::ToolMessages;
using vorlan::tools::Verbosity;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The converter's closing bytes. Storages are written in whole sectors, so a file whose size is
// four bytes past a multiple of the smallest sector and that ends in them carries the trailer.
constexpr char Trailer[] = "h264";
constexpr uint64_t TrailerSize = 4;
constexpr uint64_t SmallestSector = 512;

int fail(const ToolMessages& messages, const std::string& file, const std::string& reason) {
    messages.error(file + ": " + reason);
    return ExitFailed;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// The file's size, and whether it ends in the converter's trailer.
bool endsInTrailer(const std::string& path, uint64_t size) {
    if (size < TrailerSize || size % SmallestSector != TrailerSize) return false;
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    char tail[TrailerSize] = {};
    const bool read = ::pread(handle, tail, TrailerSize, static_cast<off_t>(size - TrailerSize)) ==
                      static_cast<ssize_t>(TrailerSize);
    ::close(handle);
    return read && std::memcmp(tail, Trailer, TrailerSize) == 0;
}

// Copies `from` to the new file `to` (mode `mode`), whole and synced. Errors name the reason.
std::optional<std::string> copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return "cannot be read: " + errorText(errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return "cannot create " + to + ": " + errorText(error);
    }
    std::optional<std::string> problem;
    // The copy takes the original's place: it gets its permissions, whatever the umask takes away.
    if (::fchmod(out, mode & 07777) != 0) problem = "cannot set the mode of " + to + ": " + errorText(errno);
    std::vector<char> buffer(1 << 20);
    while (!problem) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = "cannot be read: " + errorText(errno);
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                problem = "cannot write " + to + ": " + errorText(errno);
                break;
            }
            done += put;
        }
        if (problem) break;
    }
    if (!problem && ::fsync(out) != 0) problem = "cannot write " + to + ": " + errorText(errno);
    ::close(in);
    if (::close(out) != 0 && !problem) problem = "cannot write " + to + ": " + errorText(errno);
    if (problem) ::unlink(to.c_str());
    return problem;
}

std::optional<std::string> appendTrailer(const std::string& path) {
    const int handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (handle < 0) return "cannot append \"h264\": " + errorText(errno);
    const bool written =
        ::write(handle, Trailer, TrailerSize) == static_cast<ssize_t>(TrailerSize) && ::fsync(handle) == 0;
    const int error = errno;
    ::close(handle);
    if (!written) return "cannot append \"h264\": " + errorText(error);
    return std::nullopt;
}

// Whether the storage at `path` opens as it is and verifies: then there is nothing to repair.
bool isSound(const std::string& path) {
    FileStorage storage;
    try {
        if (!storage.openReadOnly(path)) return false;
        const bool sound = !StorageVerifier(storage).verify().has_value();
        storage.close(false);
        return sound;
    } catch (const Exception&) {
        return false;
    }
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, unused name for a work copy in `directory`.
std::string workName(const std::string& directory, const std::string& stem) {
    std::string pattern = directory + "/." + stem + ".repair-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int handle = ::mkstemp(name.data());
    if (handle < 0) return "";
    ::close(handle);
    ::unlink(name.data());
    return name.data();
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Options {
    bool dryRun = false;
    bool overwrite = false;
    bool noOverwrite = false;
    std::string output;
    std::vector<std::string> files;
    Verbosity::Level level = Verbosity::Level::Warning;
};

void describe(ToolApp& app, Options& options) {
    CLI::App& cli = app.cli();
    cli.add_flag("-n,--dry-run", options.dryRun, "report what the repair would do; write nothing");
    cli.add_option("-o,--output", options.output,
                   "write the repaired storage to OUT (a new file) and leave FILE as it is")
        ->type_name("OUT");
    CLI::Option* overwrite =
        cli.add_flag("-y,--overwrite", options.overwrite, "let -o replace OUT when it exists");
    cli.add_flag("--no-overwrite", options.noOverwrite,
                 "never replace an existing OUT (what -o does unless -y is given); -n stays --dry-run, "
                 "as scripts have long used it")
        ->excludes(overwrite);
    app.addLogLevel(options.level);
    cli.add_option("FILE", options.files, "the storage to repair");
    app.setNotes(
        "FILE is replaced only by a repaired copy that verifies; a storage that needs no repair is\n"
        "left untouched. A file that ended in \"h264\" still ends in it. The repair's lines go to\n"
        "stdout and to the storage's own log; failures to stderr.");
    app.setExitStatus({{ExitOK, "repaired or nothing to repair"},
                       {ExitFailed, "cannot be repaired (FILE unchanged)"},
                       {ExitUsage, "wrong usage, or OUT exists without -y"}});
}

// Checks what CLI11 cannot: one FILE, and -o that goes with the rest. The exit status when the
// program should stop at once.
std::optional<int> check(const ToolApp& app, const Options& options) {
    if (options.files.empty()) return app.usageError("no FILE given");
    if (options.files.size() > 1) return app.usageError("one FILE only");
    if (options.dryRun && !options.output.empty()) {
        return app.usageError("--dry-run writes nothing; -o does not go with it");
    }
    return std::nullopt;
}

// Repairs the storage at `work` (a copy of `size` bytes) in place. Prints the repair's lines. Returns the
// reason it cannot be repaired, or nothing.
std::optional<std::string> repair(const std::string& work, uint64_t size, bool trailer) {
    // Pages the repair writes may reach past the old end: the trailer goes back on afterwards.
    if (trailer && ::truncate(work.c_str(), static_cast<off_t>(size - TrailerSize)) != 0) {
        return "cannot take the \"h264\" trailer off the work copy: " + errorText(errno);
    }
    FileStorage storage;
    // The lines of this open stay in the storage's own log: what was done to it is kept with it.
    storage.setStorageLogEnabled(true);
    try {
        if (!storage.open(work, false, StorageOpenParameter::Recover)) {
            for (const std::string& line : storage.correctionLines()) std::printf("%s\n", line.c_str());
            const std::vector<std::string> lines = storage.correctionLines();
            if (storage.lastOpenError() == 0 && lines.empty()) {
                const std::string fault = storage.openFailure();
                return "it holds no storage that can be repaired" +
                       (fault.empty() ? std::string(" (no valid super block)") : ": " + fault);
            }
            // The correction's last line says what stopped it.
            return "the storage cannot be repaired" + (lines.empty() ? std::string() : ": " + lines.back());
        }
        for (const std::string& line : storage.correctionLines()) std::printf("%s\n", line.c_str());
        const std::optional<StorageFault> fault = StorageVerifier(storage).verify();
        if (fault) return "the repaired storage still fails verification: " + fault->text();
        StorageVerifier verifier(storage);
        verifier.verify();
        for (const TrackSummary& summary : verifier.summaries()) {
            std::printf("%s: %llu records, item IDs %llu..%llu\n",
                        StorageFault::typeText(summary.type).c_str(),
                        static_cast<unsigned long long>(summary.recordCount),
                        static_cast<unsigned long long>(summary.firstItemID),
                        static_cast<unsigned long long>(summary.lastItemID));
        }
        if (!storage.close(true)) return "the repaired storage could not be written";
    } catch (const Exception& e) {
        return std::string("the repair stopped: ") + e.name() + ": " + e.message();
    }
    if (trailer) {
        if (std::optional<std::string> problem = appendTrailer(work)) return problem;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    ToolApp app("vorlan-repair", {"[options] FILE"},
                "Repairs a storage left behind by an interrupted recording: ends every chain at its last\n"
                "whole page, cuts records that never fully reached the disk, cuts the tracks back to a\n"
                "common end and rebuilds the timeline, the recording table and the data index from the\n"
                "newer records. Prints what it cut and rebuilt; the same lines go to the storage's own log.");
    Options options;
    describe(app, options);
    if (std::optional<int> exit = app.parse(argc, argv)) return *exit;
    if (std::optional<int> exit = check(app, options)) return *exit;
    const std::string& file = options.files.front();
    const ToolMessages messages(app.program(), options.level);
    const EngineLog engineLog(options.level);

    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return fail(messages, file, errorText(errno));
    if (!S_ISREG(status.st_mode)) return fail(messages, file, "not a regular file");
    if (!options.output.empty()) {
        struct stat existing {};
        if (::stat(options.output.c_str(), &existing) == 0) {
            if (existing.st_dev == status.st_dev && existing.st_ino == status.st_ino) {
                return app.usageError(options.output + " is FILE itself; leave out -o to repair in place");
            }
            if (!options.overwrite) {
                return app.usageError(options.output + " exists; -o writes a new file unless -y is given");
            }
            if (!S_ISREG(existing.st_mode)) return fail(messages, options.output, "not a regular file");
        }
    }

    const bool sound = isSound(file);
    if (sound) {
        std::printf("%s: nothing to repair\n", file.c_str());
        if (options.output.empty()) return ExitOK;
    }

    // The work copy: beside the target, so that it replaces the target in one rename. The
    // target is the file a link leads to: renaming over the link would leave the storage as it
    // was and turn the link into a copy.
    std::string real = file;
    if (char* resolved = ::realpath(file.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    const std::string target = options.dryRun ? "" : (options.output.empty() ? real : options.output);
    const char* temporary = std::getenv("TMPDIR");
    const std::string directory = options.dryRun
                                      ? (temporary != nullptr && *temporary != '\0' ? temporary : "/tmp")
                                      : directoryOf(target);
    const std::string work = workName(directory, baseName(file));
    if (work.empty()) {
        return fail(messages, file, "cannot make a work copy in " + directory + ": " + errorText(errno));
    }
    if (std::optional<std::string> problem = copyFile(file, work, status.st_mode)) {
        return fail(messages, file, *problem);
    }

    // A sound storage is copied as it is: its copy replaces OUT like a repaired one.
    const bool trailer = endsInTrailer(file, static_cast<uint64_t>(status.st_size));
    std::optional<std::string> problem;
    if (!sound) problem = repair(work, static_cast<uint64_t>(status.st_size), trailer);
    if (problem) {
        ::unlink(work.c_str());
        return fail(messages, file, *problem);
    }
    if (options.dryRun) {
        ::unlink(work.c_str());
        std::printf("%s: can be repaired as above (dry run: nothing written)\n", file.c_str());
        return ExitOK;
    }
    if (::rename(work.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(work.c_str());
        return fail(messages, file, "cannot put the repaired storage in place: " + errorText(error));
    }
    // The rename itself must survive a power cut too.
    const int folder = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (!sound) {
        std::printf("%s: repaired%s\n", file.c_str(),
                    options.output.empty() ? "" : (" into " + options.output).c_str());
    }
    return ExitOK;
}

// Recording speed: synthetic frames shaped like the converter's go through a Recorder into a
// fresh file storage, which is then closed with flushing. The baseline writes as many bytes to a
// scratch file with plain 512 KiB direct writes. Prints frames per second, MB/s, peak memory
// and, as the last line, the storage's throughput over the baseline's (medians of the runs).
//
// A second reference replays the writes of a page at a time, synchronously and with no engine
// work: the super block that names the new page, the page's data sectors, its header sector last.
// That was the storage's order before its writes were queued; its rate over the baseline's shows
// what three ordered writes a page cost on this device, and the storage's rate over it what the
// queue gains. A third writes fresh frames with no engine (writeFreshFrames); "ratio-fresh", the
// line before the last, is the storage's rate over it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Exception.h"
#include "foundation/UniqueID.h"
#include "tools/common/ByteSize.h"
#include "tools/common/EngineLog.h"
#include "tools/common/ProgressReporter.h"
#include "tools/common/ToolApp.h"
#include "tools/common/ToolMessages.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace {

using vorlan::tools::ByteSize;
using vorlan::tools::EngineLog;
using vorlan::tools::ProgressReporter;
using vorlan::tools::ToolApp;
using vorlan::tools::ToolMessages;
using vorlan::tools::Verbosity;
using Clock = std::chrono::steady_clock;

constexpr uint32_t PageSize = 524288;
constexpr size_t BlockSize = 512 * 1024;
constexpr uint32_t TrailerSize = 28;

struct Options {
    uint64_t frames = 20000;
    uint64_t runs = 3;
    uint64_t frameSize = 10000;
    double fps = 30;
    uint64_t deviceSize = 1ull << 30;
    std::string out;
    bool keep = false;
    bool overwrite = false;
    bool noOverwrite = false;
    Verbosity::Level level = Verbosity::Level::Warning;
};

void describe(ToolApp& app, Options& options) {
    CLI::App& cli = app.cli();
    cli.add_option("--frames", options.frames, "frames to record (default 20000)")->type_name("N");
    cli.add_option("--runs", options.runs,
                   "storage and baseline runs, alternating; medians are reported (default 3, at most 100)")
        ->type_name("N")
        ->check(CLI::Range(uint64_t{1}, uint64_t{100}).description(""));
    app.addSize("--frame-size", options.frameSize,
                "encoded bytes per frame, before the 28-byte trailer (default 10000)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return std::stoull(text) <= UINT32_MAX - TrailerSize ? ""
                                                                     : text + " bytes: too large for a frame";
            },
            "", "FRAMESIZE"));
    cli.add_option("--fps", options.fps, "frame rate of the time stamps (default 30)")
        ->type_name("F")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                return end != text.c_str() && *end == '\0' && std::isfinite(value) && value > 0
                           ? ""
                           : text + ": not a frame rate above 0";
            },
            "", "FPS"));
    app.addSize("--device-size", options.deviceSize, "the storage's device size (default 1G)");
    cli.add_option("--out", options.out,
                   "storage file (default a file in /tmp); PATH.baseline is the scratch file")
        ->type_name("PATH");
    cli.add_flag("--keep", options.keep, "keep both files");
    CLI::Option* overwrite =
        cli.add_flag("-y,--overwrite", options.overwrite, "replace an existing --out PATH (the default)");
    cli.add_flag("-n,--no-overwrite", options.noOverwrite,
                 "never replace an existing PATH or PATH.baseline: stop with status 1 instead")
        ->excludes(overwrite);
    app.addLogLevel(options.level);
    app.addProgress();
    app.setNotes(
        std::string(ByteSize::help()) +
        "\n\nThe last line of the output is \"ratio R\": the median storage throughput over the "
        "median baseline throughput; the line before it, \"ratio-fresh R\", the storage's over plain "
        "writes of fresh frames. Progress (frames recorded over all runs) goes to stderr as a "
        "bar when stderr is a terminal, as a line per tenth otherwise from --loglevel info up.");
    app.setExitStatus({{0, "measured"},
                       {1,
                        "the storage or a scratch write failed, nothing was stored, or PATH exists and -n "
                        "was given"},
                       {ToolApp::ExitUsage, "wrong usage"}});
}

// The converter's trailer: marker, one entry of type 2 with 20 ASCII bytes, little-endian.
void writeTrailer(uint8_t* at) {
    const uint16_t words[] = {0xFFFF, 1, 2, 20};
    for (size_t i = 0; i < 4; ++i) {
        at[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        at[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    std::memcpy(at + 8, "ZOZ4ONVFh264base1.00", 20);
}

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

struct StorageRun {
    uint64_t stored = 0;
    bool refused = false;
    bool failed = false;
    double seconds = 0;
    int sectorSize = 512;
};

StorageRun recordIntoStorage(const Options& options, std::vector<uint8_t>& payload,
                             ProgressReporter& progress, uint64_t recordedBefore,
                             const ToolMessages& messages) {
    StorageRun run;
    unlink(options.out.c_str());
    vorlan::File::create(options.out, 1);
    vorlan::FileStorage storage;
    storage.setSize(options.deviceSize);
    // A fresh file holds no storage: open fails and the file is formatted.
    if (storage.open(options.out)) messages.warning(options.out + ": a fresh file opened as a storage");
    vorlan::FormatParameters parameters;
    parameters.pageSize = PageSize;
    parameters.recorderType = vorlan::RecorderType::Backup;
    parameters.repositoryID = vorlan::UniqueID();
    storage.format(parameters);
    run.sectorSize = storage.ioMinBlockSize();

    vorlan::Recorder recorder;
    recorder.start(&storage, 0, true);
    const uint64_t step = static_cast<uint64_t>(std::floor(1000.0 / options.fps));
    const Clock::time_point started = Clock::now();
    try {
        for (uint64_t k = 0; k < options.frames; ++k) {
            vorlan::MediaElement frame;
            frame.setMediaType(vorlan::MediaType::Video);
            frame.setSequence(0);
            frame.setKeyGroup(static_cast<uint32_t>(k));
            frame.setMediaID(k);
            frame.setMask(vorlan::BitMask32(1));
            frame.setDataSize(static_cast<uint32_t>(options.frameSize));
            frame.setExtraSize(TrailerSize);
            frame.setDateTime(vorlan::DateTime::now());
            frame.setWidth(704);
            frame.setHeight(480);
            frame.setTimestampScale(1000);
            frame.setTimestamp(k * step);
            frame.setData(payload.data());
            // A byte of the frame changes so that no two frames are alike.
            payload[0] = static_cast<uint8_t>(k);
            if (!recorder.frameArrived(frame, vorlan::Recorder::ModeContinuous, 0)) {
                run.refused = true;
                break;
            }
            ++run.stored;
            progress.update(static_cast<int64_t>(recordedBefore + run.stored),
                            static_cast<int64_t>(options.frames * options.runs));
        }
    } catch (const vorlan::Exception& e) {
        messages.error("frame " + std::to_string(run.stored) + ": " + e.name() + ": " + e.message());
        run.failed = true;
    }
    if (!storage.close(true)) {
        messages.error(options.out + ": closing the storage failed");
        run.failed = true;
    }
    run.seconds = seconds(Clock::now() - started);
    recorder.reset();
    return run;
}

// A fresh scratch file, direct when the file system allows it and write-through otherwise.
int openScratch(const std::string& path, bool& direct, const ToolMessages& messages) {
    unlink(path.c_str());
    direct = true;
    int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0644);
    if (handle < 0 && errno == EINVAL) {
        direct = false;
        handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0644);
    }
    if (handle < 0) messages.error("cannot open " + path + ": " + std::strerror(errno));
    return handle;
}

bool writeAll(int handle, const uint8_t* from, size_t length, uint64_t offset, const ToolMessages& messages) {
    if (pwrite(handle, from, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length)) return true;
    messages.error(std::string("scratch write failed: ") + std::strerror(errno));
    return false;
}

// Times `blocks` rounds of `writeBlock(handle, buffer, i)` into a fresh scratch file. Negative on
// failure.
template <typename WriteBlock>
double timeWrites(const std::string& path, uint64_t blocks, bool& direct, const ToolMessages& messages,
                  WriteBlock writeBlock) {
    const int handle = openScratch(path, direct, messages);
    if (handle < 0) return -1;
    void* block = nullptr;
    if (posix_memalign(&block, 4096, BlockSize) != 0) {
        close(handle);
        return -1;
    }
    std::memset(block, 0x5a, BlockSize);
    double elapsed = -1;
    const Clock::time_point started = Clock::now();
    uint64_t i = 0;
    while (i < blocks && writeBlock(handle, static_cast<const uint8_t*>(block), i)) ++i;
    if (i == blocks) elapsed = seconds(Clock::now() - started);
    std::free(block);
    close(handle);
    unlink(path.c_str());
    return elapsed;
}

// Plain 512 KiB writes, one per block.
double writeBaseline(const std::string& path, uint64_t blocks, bool& direct, const ToolMessages& messages) {
    return timeWrites(path, blocks, direct, messages,
                      [&messages](int handle, const uint8_t* block, uint64_t i) {
                          return writeAll(handle, block, BlockSize, i * BlockSize, messages);
                      });
}

// The storage's writes for a new page, in its order: the 4096-byte super block, the data sectors,
// the header sector.
double writeOrderedPages(const std::string& path, uint64_t blocks, int sectorSize, bool& direct,
                         const ToolMessages& messages) {
    const size_t sector = static_cast<size_t>(sectorSize);
    return timeWrites(
        path, blocks, direct, messages, [sector, &messages](int handle, const uint8_t* block, uint64_t i) {
            const uint64_t page = 4096 + i * BlockSize;
            return writeAll(handle, block, 4096, 0, messages) &&
                   writeAll(handle, block + sector, BlockSize - sector, page + sector, messages) &&
                   writeAll(handle, block, sector, page, messages);
        });
}

// Plain 512 KiB writes of fresh frames, as the simplest recorder without an engine would make
// them: a thread packs the frames back to back into blocks (a ring of as many as the storage's
// write queue holds) while this thread writes the full ones. The baseline rewrites one unchanging
// block, which stays in the processor's cache; on a virtual disk that goes markedly faster than
// writing bytes just produced, which no recorder can do. Negative on failure.
double writeFreshFrames(const std::string& path, uint64_t blocks, std::vector<uint8_t> payload, bool& direct,
                        const ToolMessages& messages) {
    const int handle = openScratch(path, direct, messages);
    if (handle < 0) return -1;
    constexpr size_t RingBlocks = 8;
    std::vector<uint8_t*> ring;
    for (size_t i = 0; i < RingBlocks; ++i) {
        void* block = nullptr;
        if (posix_memalign(&block, 4096, BlockSize) != 0) break;
        ring.push_back(static_cast<uint8_t*>(block));
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t*> empty(ring.begin(), ring.end());
    std::deque<uint8_t*> full;
    bool stop = false;
    const Clock::time_point started = Clock::now();
    std::thread packer([&] {
        size_t inFrame = 0;
        uint64_t frame = 0;
        for (uint64_t i = 0; i < blocks; ++i) {
            uint8_t* block = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || !empty.empty(); });
                if (stop) return;
                block = empty.front();
                empty.pop_front();
            }
            for (size_t filled = 0; filled < BlockSize;) {
                if (inFrame == 0) payload[0] = static_cast<uint8_t>(frame++);
                const size_t count = std::min(BlockSize - filled, payload.size() - inFrame);
                std::memcpy(block + filled, payload.data() + inFrame, count);
                filled += count;
                inFrame = (inFrame + count) % payload.size();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                full.push_back(block);
            }
            changed.notify_all();
        }
    });
    bool written = ring.size() == RingBlocks;
    for (uint64_t i = 0; written && i < blocks; ++i) {
        uint8_t* block = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !full.empty(); });
            block = full.front();
            full.pop_front();
        }
        written = writeAll(handle, block, BlockSize, i * BlockSize, messages);
        {
            std::lock_guard<std::mutex> lock(mutex);
            empty.push_back(block);
        }
        changed.notify_all();
    }
    const double elapsed = written ? seconds(Clock::now() - started) : -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    packer.join();
    for (uint8_t* block : ring) std::free(block);
    close(handle);
    unlink(path.c_str());
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    ToolApp app("vorlan-bench", {"[options]"},
                "Records synthetic converter-shaped frames through the recorder into a fresh storage and\n"
                "compares the throughput with plain unbuffered 512 KiB writes of the same bytes, and with\n"
                "the storage's own page writes replayed without engine work.");
    Options options;
    describe(app, options);
    if (std::optional<int> exit = app.parse(argc, argv)) return *exit;
    if (options.out.empty()) options.out = "/tmp/vorlan-bench-" + std::to_string(getpid()) + ".kvf";
    const ToolMessages messages(app.program(), options.level);
    if (options.noOverwrite) {
        for (const std::string& path : {options.out, options.out + ".baseline"}) {
            if (access(path.c_str(), F_OK) == 0) {
                messages.error(path + ": exists; not replaced (-n)");
                return 1;
            }
        }
    }
    const EngineLog engineLog(options.level);
    ProgressReporter progress(options.level, &app.progressFile());

    // The encoded frame followed by its trailer, as the converter hands it over.
    std::vector<uint8_t> payload(options.frameSize + TrailerSize);
    uint32_t seed = 12345;
    for (uint64_t i = 0; i < options.frameSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        payload[i] = static_cast<uint8_t>(seed >> 16);
    }
    writeTrailer(payload.data() + options.frameSize);

    std::vector<double> storageRates;
    std::vector<double> orderedRates;
    std::vector<double> freshRates;
    std::vector<double> baselineRates;
    StorageRun run;
    uint64_t recorded = 0;  // frames recorded over the runs so far
    bool direct = true;
    const std::string scratch = options.out + ".baseline";
    for (uint64_t r = 0; r < options.runs; ++r) {
        try {
            run = recordIntoStorage(options, payload, progress, recorded, messages);
        } catch (const vorlan::Exception& e) {
            progress.breakLine();
            messages.error(std::string(e.name()) + ": " + e.message());
            return 1;
        }
        recorded += run.stored;
        if (run.stored == 0 || run.seconds <= 0) break;
        const uint64_t bytes = run.stored * payload.size();
        // The references write whole blocks: their rates count what they wrote.
        const uint64_t blocks = (bytes + BlockSize - 1) / BlockSize;
        const double blockBytes = static_cast<double>(blocks * BlockSize);
        const double freshSeconds = writeFreshFrames(scratch, blocks, payload, direct, messages);
        const double orderedSeconds = writeOrderedPages(scratch, blocks, run.sectorSize, direct, messages);
        const double baselineSeconds = writeBaseline(scratch, blocks, direct, messages);
        if (orderedSeconds <= 0 || baselineSeconds <= 0 || freshSeconds <= 0) {
            if (!options.keep) unlink(options.out.c_str());
            return 1;
        }
        storageRates.push_back(static_cast<double>(bytes) / run.seconds);
        orderedRates.push_back(blockBytes / orderedSeconds);
        freshRates.push_back(blockBytes / freshSeconds);
        baselineRates.push_back(blockBytes / baselineSeconds);
        std::printf(
            "run %llu: storage %.2f MB/s, a page at a time %.2f MB/s, fresh frames %.2f MB/s, baseline %.2f "
            "MB/s\n",
            static_cast<unsigned long long>(r + 1), storageRates.back() / 1e6, orderedRates.back() / 1e6,
            freshRates.back() / 1e6, baselineRates.back() / 1e6);
        if (run.refused || run.failed) break;
        // Only the last run's storage is kept.
        if (r + 1 < options.runs) unlink(options.out.c_str());
    }
    if (!options.keep) unlink(options.out.c_str());
    progress.finish(static_cast<int64_t>(recorded), static_cast<int64_t>(recorded));
    std::printf(
        "frames stored: %llu of %llu%s\n", static_cast<unsigned long long>(run.stored),
        static_cast<unsigned long long>(options.frames),
        run.refused ? " (the storage refused the next frame: full)" : (run.failed ? " (failed)" : ""));
    if (storageRates.empty()) {
        messages.error("nothing stored");
        return 1;
    }
    const double storageRate = median(storageRates);
    const double orderedRate = median(orderedRates);
    const double freshRate = median(freshRates);
    const double baselineRate = median(baselineRates);
    const double frameBytes = static_cast<double>(payload.size());
    std::printf("storage: %.1f frames/s, %.2f MB/s\n", storageRate / frameBytes, storageRate / 1e6);
    std::printf(
        "a page at a time, synchronously (super block, data, header; no engine work): %.2f MB/s, "
        "%.2f of the baseline; the storage reaches %.2f of it\n",
        orderedRate / 1e6, orderedRate / baselineRate, storageRate / orderedRate);
    std::printf("baseline (%s 512 KiB writes): %.2f MB/s\n", direct ? "O_DIRECT" : "O_DSYNC",
                baselineRate / 1e6);
    std::printf(
        "plain writes of fresh frames (packed on one thread, written on another; no engine work): %.2f MB/s, "
        "%.2f of the baseline\n",
        freshRate / 1e6, freshRate / baselineRate);
    std::printf("peak memory: %ld KiB\n", peakMemoryKiB());
    std::printf("ratio-fresh %.2f\n", storageRate / freshRate);
    std::printf("ratio %.2f\n", storageRate / baselineRate);
    return run.failed ? 1 : 0;
}

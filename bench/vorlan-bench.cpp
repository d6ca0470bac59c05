// Recording speed: synthetic frames shaped like the converter's go through a Recorder into a
// fresh file storage, which is then closed with flushing. The baseline writes as many bytes to a
// scratch file with plain 512 KiB direct writes. Prints frames per second, MB/s, peak memory
// and, as the last line, the storage's throughput over the baseline's (medians of the runs).
//
// A second reference replays the storage's own device writes for as many pages, with no engine
// work: the super block that names the new page, the page's data sectors, its header sector last.
// Its rate over the baseline's is the most the storage can reach on this device while it keeps
// that order; the storage's rate over it is what the engine's own work costs.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Exception.h"
#include "foundation/UniqueID.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace {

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
};

void usage(FILE* to) {
    std::fprintf(
        to,
        "usage: vorlan-bench [options]\n"
        "  --frames N          frames to record (default 20000)\n"
        "  --runs N            storage and baseline runs, alternating; medians are reported (default 3)\n"
        "  --frame-size BYTES  encoded bytes per frame, before the 28-byte trailer (default 10000)\n"
        "  --fps F             frame rate of the time stamps (default 30)\n"
        "  --device-size BYTES the storage's device size (default 1 GiB)\n"
        "  --out PATH          storage file (default a file in /tmp); PATH.baseline is the scratch file\n"
        "  --keep              keep both files\n"
        "  --help              this text\n");
}

bool parseUnsigned(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    out = value;
    return true;
}

// 0 to go on, otherwise the exit code (1 after an error, 0 after --help).
int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            usage(stdout);
            return -1;
        }
        if (name == "--keep") {
            options.keep = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vorlan-bench: %s needs a value\n", name.c_str());
            return 1;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--frames") {
            ok = parseUnsigned(value, options.frames);
        } else if (name == "--runs") {
            ok = parseUnsigned(value, options.runs) && options.runs >= 1 && options.runs <= 100;
        } else if (name == "--frame-size") {
            ok = parseUnsigned(value, options.frameSize) && options.frameSize <= UINT32_MAX - TrailerSize;
        } else if (name == "--device-size") {
            ok = parseUnsigned(value, options.deviceSize);
        } else if (name == "--fps") {
            char* end = nullptr;
            options.fps = std::strtod(value, &end);
            ok = end != value && *end == '\0' && std::isfinite(options.fps) && options.fps > 0;
        } else if (name == "--out") {
            options.out = value;
        } else {
            std::fprintf(stderr, "vorlan-bench: unknown option %s\n", name.c_str());
            usage(stderr);
            return 1;
        }
        if (!ok) {
            std::fprintf(stderr, "vorlan-bench: bad value for %s: %s\n", name.c_str(), value);
            return 1;
        }
    }
    if (options.out.empty()) options.out = "/tmp/vorlan-bench-" + std::to_string(getpid()) + ".kvf";
    return 0;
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

StorageRun recordIntoStorage(const Options& options, std::vector<uint8_t>& payload) {
    StorageRun run;
    unlink(options.out.c_str());
    vorlan::File::create(options.out, 1);
    vorlan::FileStorage storage;
    storage.setSize(options.deviceSize);
    // A fresh file holds no storage: open fails and the file is formatted.
    if (storage.open(options.out)) std::fprintf(stderr, "vorlan-bench: a fresh file opened as a storage\n");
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
        }
    } catch (const vorlan::Exception& e) {
        std::fprintf(stderr, "vorlan-bench: frame %llu: %s: %s\n",
                     static_cast<unsigned long long>(run.stored), e.name(), e.message());
        run.failed = true;
    }
    if (!storage.close(true)) {
        std::fprintf(stderr, "vorlan-bench: closing the storage failed\n");
        run.failed = true;
    }
    run.seconds = seconds(Clock::now() - started);
    recorder.reset();
    return run;
}

// A fresh scratch file, direct when the file system allows it and write-through otherwise.
int openScratch(const std::string& path, bool& direct) {
    unlink(path.c_str());
    direct = true;
    int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0644);
    if (handle < 0 && errno == EINVAL) {
        direct = false;
        handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0644);
    }
    if (handle < 0)
        std::fprintf(stderr, "vorlan-bench: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return handle;
}

bool writeAll(int handle, const uint8_t* from, size_t length, uint64_t offset) {
    if (pwrite(handle, from, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length)) return true;
    std::fprintf(stderr, "vorlan-bench: scratch write failed: %s\n", std::strerror(errno));
    return false;
}

// Times `blocks` rounds of `writeBlock(handle, buffer, i)` into a fresh scratch file. Negative on
// failure.
template <typename WriteBlock>
double timeWrites(const std::string& path, uint64_t blocks, bool& direct, WriteBlock writeBlock) {
    const int handle = openScratch(path, direct);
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
double writeBaseline(const std::string& path, uint64_t blocks, bool& direct) {
    return timeWrites(path, blocks, direct, [](int handle, const uint8_t* block, uint64_t i) {
        return writeAll(handle, block, BlockSize, i * BlockSize);
    });
}

// The storage's writes for a new page, in its order: the 4096-byte super block, the data sectors,
// the header sector.
double writeOrderedPages(const std::string& path, uint64_t blocks, int sectorSize, bool& direct) {
    const size_t sector = static_cast<size_t>(sectorSize);
    return timeWrites(path, blocks, direct, [sector](int handle, const uint8_t* block, uint64_t i) {
        const uint64_t page = 4096 + i * BlockSize;
        return writeAll(handle, block, 4096, 0) &&
               writeAll(handle, block + sector, BlockSize - sector, page + sector) &&
               writeAll(handle, block, sector, page);
    });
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
    Options options;
    const int parsed = parse(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;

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
    std::vector<double> baselineRates;
    StorageRun run;
    bool direct = true;
    const std::string scratch = options.out + ".baseline";
    for (uint64_t r = 0; r < options.runs; ++r) {
        try {
            run = recordIntoStorage(options, payload);
        } catch (const vorlan::Exception& e) {
            std::fprintf(stderr, "vorlan-bench: %s: %s\n", e.name(), e.message());
            return 1;
        }
        if (run.stored == 0 || run.seconds <= 0) break;
        const uint64_t bytes = run.stored * payload.size();
        // The references write whole blocks: their rates count what they wrote.
        const uint64_t blocks = (bytes + BlockSize - 1) / BlockSize;
        const double blockBytes = static_cast<double>(blocks * BlockSize);
        const double orderedSeconds = writeOrderedPages(scratch, blocks, run.sectorSize, direct);
        const double baselineSeconds = writeBaseline(scratch, blocks, direct);
        if (orderedSeconds <= 0 || baselineSeconds <= 0) {
            if (!options.keep) unlink(options.out.c_str());
            return 1;
        }
        storageRates.push_back(static_cast<double>(bytes) / run.seconds);
        orderedRates.push_back(blockBytes / orderedSeconds);
        baselineRates.push_back(blockBytes / baselineSeconds);
        std::printf("run %llu: storage %.2f MB/s, ordered page writes %.2f MB/s, baseline %.2f MB/s\n",
                    static_cast<unsigned long long>(r + 1), storageRates.back() / 1e6,
                    orderedRates.back() / 1e6, baselineRates.back() / 1e6);
        if (run.refused || run.failed) break;
        // Only the last run's storage is kept.
        if (r + 1 < options.runs) unlink(options.out.c_str());
    }
    if (!options.keep) unlink(options.out.c_str());
    std::printf(
        "frames stored: %llu of %llu%s\n", static_cast<unsigned long long>(run.stored),
        static_cast<unsigned long long>(options.frames),
        run.refused ? " (the storage refused the next frame: full)" : (run.failed ? " (failed)" : ""));
    if (storageRates.empty()) {
        std::fprintf(stderr, "vorlan-bench: nothing stored\n");
        return 1;
    }
    const double storageRate = median(storageRates);
    const double orderedRate = median(orderedRates);
    const double baselineRate = median(baselineRates);
    const double frameBytes = static_cast<double>(payload.size());
    std::printf("storage: %.1f frames/s, %.2f MB/s\n", storageRate / frameBytes, storageRate / 1e6);
    std::printf(
        "ordered page writes alone (super block, data, header; no engine work): %.2f MB/s, "
        "%.2f of the baseline; the storage reaches %.2f of it\n",
        orderedRate / 1e6, orderedRate / baselineRate, storageRate / orderedRate);
    std::printf("baseline (%s 512 KiB writes): %.2f MB/s\n", direct ? "O_DIRECT" : "O_DSYNC",
                baselineRate / 1e6);
    std::printf("peak memory: %ld KiB\n", peakMemoryKiB());
    std::printf("ratio %.2f\n", storageRate / baselineRate);
    return run.failed ? 1 : 0;
}

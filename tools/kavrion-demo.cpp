// A short tour of what is built so far: the foundation's values and error texts, then the
// storage engine recording synthetic frames into a small storage until it has overwritten its
// oldest ones several times, closing, reopening and walking what is left.
//
// The storage goes to a temporary file that is removed at the end, or with -o to a file that is
// kept (and replaced only with -y).
//
// Exit codes: 0 the tour ran, 1 the storage failed or OUT exists, 2 wrong usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/DateTime.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/VorlanException.h"
#include "tools/common/ByteSize.h"
#include "tools/common/EngineLog.h"
#include "tools/common/ToolApp.h"
#include "tools/common/ToolMessages.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/TrackIterator.h"

using namespace vorlan;
using vorlan::tools::EngineLog;
using vorlan::tools::ToolApp;
using vorlan::tools::ToolMessages;
using vorlan::tools::Verbosity;

namespace {

// ExitUsage is listed only for the help text here; main itself returns ExitOK or ExitFailed, and
// wrong usage goes through app.parse or app.usageError.
constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// A frame larger than this is no frame a recorder sees.
constexpr uint64_t LargestFrame = 64ull << 20;

// Filled in by describe through CLI11 during app.parse, then read by main; the defaults below are
// what the tour runs with when no option is given.
struct Options {
    std::string output;
    bool overwrite = false;
    bool noOverwrite = false;
    // 8192 + 24 × 524288 = 12,591,104 bytes, which is the 12296K the --device-size help names
    // (12,591,104 / 1024 = 12296).
    uint64_t deviceSize = 8192 + 24ull * 524288;  // 24 pages of 512 KiB
    uint32_t frames = 6000;
    // With the default 6000 frames, 6000 × 10000 = 60,000,000 bytes are recorded, about 57 MiB,
    // against the 12 MiB storage above, so the oldest frames are recorded over several times.
    uint64_t frameSize = 10000;
    Verbosity::Level level = Verbosity::Level::Warning;
};

// Must run before app.parse, because CLI11 writes the parsed values straight into the fields of
// options that are bound here.
void describe(ToolApp& app, Options& options) {
    CLI::App& cli = app.cli();
    cli.add_option("-o,--output", options.output,
                   "record into FILE and keep it (default: a temporary file, removed at the end)")
        ->type_name("FILE");
    // The -y option is kept so that -n can be declared to exclude it; giving both is then a usage
    // error raised by CLI11.
    CLI::Option* overwrite =
        cli.add_flag("-y,--overwrite", options.overwrite, "let -o replace FILE when it exists");
    cli.add_flag("-n,--no-overwrite", options.noOverwrite, "never replace an existing FILE (the default)")
        ->excludes(overwrite);
    // Sizes go through app.addSize rather than add_option, so they take the forms that
    // ByteSize::help describes in the notes.
    app.addSize("--device-size", options.deviceSize,
                "the storage's size (default 12296K: 24 pages of 512 KiB)");
    cli.add_option("--frames", options.frames, "frames to record (default 6000)")->type_name("N");
    app.addSize("--frame-size", options.frameSize, "bytes per frame (default 10000, at most 64M)");
    app.addLogLevel(options.level);
    app.setNotes(vorlan::tools::ByteSize::help());
    app.setExitStatus({{ExitOK, "the tour ran"},
                       {ExitFailed, "the storage failed, or FILE exists without -y"},
                       {ExitUsage, "wrong usage"}});
}

// Prints the label, then count bytes as two uppercase hex digits each, on one line; bytes must
// hold at least count bytes.
void printHex(const char* label, const uint8_t* bytes, unsigned count) {
    std::printf("%s", label);
    for (unsigned i = 0; i < count; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

// The same 8-byte array backs both Buffers, so the second write replaces the first and each
// printHex shows only the bytes of the write just before it.
void foundationTour() {
    FormatableBuffer<256> text;
    DateTime sample(2010, 3, 1, 9, 0, 0, 32400);
    uint8_t bytes[8];
    Buffer big(bytes, sizeof bytes, ByteOrder::BigEndian);
    sample.write(big, 0);
    printHex("2010/03/01 09:00 +9h, big-endian:   ", bytes, 8);
    Buffer little(bytes, sizeof bytes, ByteOrder::LittleEndian);
    sample.write(little, 0);
    printHex("2010/03/01 09:00 +9h, little-endian:", bytes, 8);
    // The exception is only built and formatted into text, never thrown, so the tour shows its
    // error text without leaving the function.
    VorlanException("VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, VorlanError::PageLinkError)
        .toString(text);
    std::printf("%s\n\n", text.text());
}

// Walks the track registry in its own order; each type is formatted into an 8-byte buffer before
// its first and last page numbers are printed.
void printTracks(Storage& storage) {
    for (const TrackListItem& item : storage.trackRegistry().items()) {
        FormatableBuffer<8> type;
        item.type().toString(type);
        std::printf("  track %s: pages %u .. %u\n", type.text(), item.firstPage(), item.lastPage());
    }
}

}  // namespace

// Order matters: options are parsed and checked, and an existing OUT is refused, before the tour
// prints anything or any file is touched.
int main(int argc, char** argv) {
    ToolApp app("kavrion-demo", {"[options]"},
                "A tour of the engine: prints a date in both byte orders and an error text, then records\n"
                "synthetic frames into a small storage until it has recorded over its oldest frames\n"
                "several times, closes it, reopens it and walks what is left.");
    Options options;
    describe(app, options);
    if (std::optional<int> exit = app.parse(argc, argv)) return *exit;
    // CLI11 cannot bound a size, so the limit is checked here; it also keeps the uint32_t cast of
    // the frame size below from losing bits, since 64 MiB fits in 32 bits.
    if (options.frameSize > LargestFrame) {
        return app.usageError("--frame-size: " + std::to_string(options.frameSize) + " bytes: at most 64M");
    }
    const ToolMessages messages(app.program(), options.level);
    const EngineLog engineLog(options.level);
    // Refused before the tour starts; with -y the old file is removed just before the storage is
    // created.
    if (!options.output.empty() && File::exists(options.output) && !options.overwrite) {
        messages.error(options.output + ": exists; use -y to replace it");
        return ExitFailed;
    }

    foundationTour();

    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array, not a
    // string literal.
    char directory[] = "/tmp/kavrion-demo-XXXXXX";
    const bool temporary = options.output.empty();
    // The && short-circuits, so mkdtemp runs only when no -o was given.
    if (temporary && ::mkdtemp(directory) == nullptr) {
        messages.error(std::string("cannot make a directory in /tmp: ") + std::strerror(errno));
        return ExitFailed;
    }
    // In temporary mode the storage lives inside the new directory, and both are removed at the
    // end.
    const std::string path = temporary ? std::string(directory) + "/demo.kvf" : options.output;
    const uint64_t kDeviceSize = options.deviceSize;
    const uint32_t kFrames = options.frames;
    const auto kFrameBytes = static_cast<uint32_t>(options.frameSize);
    int status = ExitOK;
    try {
        // Reached only when OUT is absent or -y was given, because the existing-file check above
        // has already returned otherwise.
        if (!temporary) File::remove(path);
        File::create(path, 1);
        FileStorage storage;
        storage.setSize(kDeviceSize);
        // The storage is opened first and formatted as a backup recorder only when open fails.
        if (!storage.open(path)) {
            FormatParameters parameters;
            parameters.recorderType = RecorderType::Backup;
            parameters.description = "kavrion demo";
            storage.format(parameters);
        }
        std::printf("formatted %s: %u pages of %u KiB\n", path.c_str(), storage.pageCount(),
                    storage.pageSize() / 1024);

        // One payload buffer is reused for every frame; only every 97th byte is rewritten per
        // frame, so successive frames differ without refilling the whole buffer.
        std::vector<uint8_t> payload(kFrameBytes);
        DateTime time(2026, 12, 12, 10, 0, 0);
        uint32_t indexed = 0;
        for (uint32_t k = 0; k < kFrames; ++k) {
            // The byte is (k + i) truncated to 8 bits; for example frame 3 at i = 97 stores 100.
            for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<uint8_t>(k + i);
            MediaElement frame;
            // Thirty frames make one key group with sequences 0 to 29, and the time moves one
            // second per group: frame 45 is group 1, sequence 15, one second after the start.
            frame.setKeyGroup(k / 30);
            frame.setSequence(static_cast<uint16_t>(k % 30));
            frame.setMask(BitMask32(1));
            frame.setWidth(704);
            frame.setHeight(480);
            frame.setDateTime(time.addSeconds(static_cast<int32_t>(k / 30)));
            frame.setData(payload.data());
            frame.setDataSize(kFrameBytes);
            // writeMedia returns the position of the media record in at, which writeTimeline then
            // indexes; a frame counts as indexed only when entry comes back with a nonzero page
            // number.
            PagePosition at, entry;
            storage.writeMedia(at, frame);
            storage.writeTimeline(entry, frame, at);
            if (entry.pageNumber() != 0) ++indexed;
        }
        // With the defaults this prints 57 MiB of frames (60,000,000 >> 20) into a 12 MiB storage
        // (12,591,104 >> 20).
        std::printf("recorded %u frames of %u bytes (%u indexed); %u MiB of frames into a %u MiB storage\n",
                    kFrames, kFrameBytes, indexed,
                    static_cast<unsigned>(uint64_t{kFrames} * kFrameBytes >> 20),
                    static_cast<unsigned>(kDeviceSize >> 20));
        printTracks(storage);
        // A failed close sets the exit status but does not stop the tour; the reopen below still
        // runs.
        if (!storage.close(true)) {
            messages.error(path + ": closing the storage failed");
            status = ExitFailed;
        }

        // A second, independent FileStorage of the same size reads the file back, so the walk
        // below sees only what close left on disk.
        FileStorage reopened;
        reopened.setSize(kDeviceSize);
        if (!reopened.open(path)) {
            messages.error(path + ": the storage does not reopen");
            status = ExitFailed;
        } else {
            TrackIterator timeline(reopened, PageType::Timeline);
            TimelineElement record;
            uint32_t count = 0;
            uint64_t first = 0, last = 0;
            // A record that cannot be read ends the walk; count, first and last then cover only
            // the records read up to that point.
            for (bool more = timeline.first(); more; more = timeline.next()) {
                if (!timeline.read(record)) break;
                if (count++ == 0) first = record.mediaID();
                last = record.mediaID();
            }
            // A storage large enough for every frame has overwritten nothing.
            std::printf("reopened: the timeline indexes %u frames, IDs %llu .. %llu%s\n", count,
                        static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                        first > 1 ? "; the oldest were overwritten" : "");
            printTracks(reopened);
            reopened.close(true);
        }
    } catch (const Exception& e) {
        // Engine exceptions are formatted into text and reported with the path; execution then
        // falls through to the cleanup below instead of returning.
        FormatableBuffer<256> text;
        e.toString(text);
        messages.error(path + ": " + text.text());
        status = ExitFailed;
    }
    // The cleanup runs after both success and a caught exception; rmdir removes the directory only
    // once demo.kvf inside it is gone.
    if (temporary) {
        File::remove(path);
        ::rmdir(directory);
    }
    return status;
}

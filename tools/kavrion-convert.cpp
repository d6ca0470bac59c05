// kavrion-convert: one conversion from the command line, through the same converter and messages
// as the dialog. The duration and the summary go to stdout; progress (a bar on a terminal), the
// dialog's error texts and the cause of a failure go to stderr.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ConversionFailure.h"
#include "app/ConverterMessage.h"
#include "app/DurationText.h"
#include "app/ErrorTable.h"
#include "app/OutputPath.h"
#include "app/VideoConverter.h"
#include "foundation/Exception.h"
#include "platform/MessageQueue.h"
#include "tools/common/EngineLog.h"
#include "tools/common/FFmpegLog.h"
#include "tools/common/ProgressReporter.h"
#include "tools/common/ToolApp.h"
#include "vorlan/File.h"

namespace {

using vorlan::ConversionFailure;
using vorlan::tools::EngineLog;
using vorlan::tools::FFmpegLog;
using vorlan::tools::ProgressReporter;
using vorlan::tools::ToolApp;
using vorlan::tools::Verbosity;

// The prefix of every message that say() prints on stderr.
constexpr const char* Program = "kavrion-convert";

// 130 and 143 follow the shell convention of 128 plus the signal number (SIGINT is 2, SIGTERM is
// 15).
constexpr int ExitConverted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitInput = 3;
constexpr int ExitOutput = 4;
constexpr int ExitFull = 5;
constexpr int ExitInterrupted = 130;
constexpr int ExitTerminated = 143;

// The signal that asked for the stop (SIGINT or SIGTERM), 0 while none did.
std::atomic<int> stopSignal{0};

// Runs in signal context, so it only stores into the atomic; the main loop polls it at least every
// 100 ms.
extern "C" void onStopSignal(int number) {
    stopSignal.store(number);
    // A second one ends the program at once, as a user who presses Ctrl-C twice expects.
    signal(number, SIG_DFL);
}

// Filled by the parser that describe sets up. overwrite and noOverwrite exclude each other, and so
// do keepPartial and split.
struct Options {
    std::string input;
    std::string output;
    bool overwrite = false;
    bool noOverwrite = false;
    bool quiet = false;
    bool keepPartial = false;
    bool split = false;
    uint64_t deviceSize = 0;
    Verbosity::Level level = Verbosity::Level::Warning;
};

// The registered options write into `options`, so it must outlive app.parse.
void describe(ToolApp& app, Options& options) {
    CLI::App& cli = app.cli();
    cli.add_option("INPUT", options.input, "the video to convert: any file FFmpeg opens")->required();
    cli.add_option("OUTPUT", options.output,
                   "the storage to write; \".kvf\" is added unless the name ends in it")
        ->required();
    CLI::Option* overwrite =
        cli.add_flag("-y,--overwrite", options.overwrite, "replace OUTPUT when it exists");
    cli.add_flag("-n,--no-overwrite", options.noOverwrite,
                 "never replace OUTPUT: stop with status 4 when it exists (the default without -y)")
        ->excludes(overwrite);
    app.addSize("--device-size", options.deviceSize,
                "keep the storage below SIZE (K, M and G units; default: the free space, at most 1G)");
    CLI::Option* keepPartial =
        cli.add_flag("--keep-partial", options.keepPartial,
                     "when the video cannot fit the storage, store the frames that fit instead of refusing");
    cli.add_flag(
           "--split", options.split,
           "when the video cannot fit one storage, go on in numbered ones: OUTPUT becomes NAME_00001.kvf, "
           "NAME_00002.kvf ... (at most 99999), each as large as one storage may be, each starting with a "
           "key frame")
        ->excludes(keepPartial);
    // --quiet only lowers the level to Error and never raises it, so a stricter level given
    // elsewhere stays.
    cli.add_flag_callback(
        "-q,--quiet",
        [&options]() {
            options.quiet = true;
            if (options.level > Verbosity::Level::Error) options.level = Verbosity::Level::Error;
        },
        "no progress, duration or summary; errors only (as --loglevel error)");
    app.addVerboseFlag("-v,--verbose", options.level, Verbosity::Level::Info,
                       "FFmpeg's and the engine's diagnostics too (as --loglevel info)");
    app.addLogLevel(options.level);
    app.addProgress();
}

// Also true for two names of one file (links), which a comparison of paths would miss.
bool sameFile(const std::string& a, const std::string& b) {
    // Either stat failing counts as different files, so an output that does not exist yet never
    // matches the input.
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Messages above the chosen verbosity are dropped; the rest go to stderr with the program name in
// front.
void say(const Options& options, Verbosity::Level level, const std::string& text) {
    if (Verbosity::shows(options.level, level)) std::fprintf(stderr, "%s: %s\n", Program, text.c_str());
}

// The dialog's caption and text for an error code, for scripts that match them.
void sayError(const Options& options, intptr_t code) {
    vorlan::ErrorTable::Entry entry;
    // A code missing from the table is still printed, as its number.
    if (vorlan::ErrorTable::find(static_cast<uint32_t>(code), entry)) {
        say(options, Verbosity::Level::Error, std::string(entry.caption) + ": " + entry.text);
    } else {
        say(options, Verbosity::Level::Error, "error " + std::to_string(code));
    }
}

// Refuses an output the run must not or cannot write, before any work; 0 when it may go on. With
// --split `output` is the first of the numbered storages.
int checkOutput(const Options& options, const std::string& output) {
    // Both the name as given and the final path are checked, since the added .kvf or the numbering
    // can make them differ and either may be a directory.
    for (const std::string& path : {options.output, output}) {
        if (!isDirectory(path)) continue;
        say(options, Verbosity::Level::Error,
            path + " is a directory: name a file for the storage, such as " + path + "/video.kvf");
        return ExitOutput;
    }
    // This check comes before the existence check, so -y cannot make the run overwrite its own
    // input.
    if (sameFile(options.input, output)) {
        say(options, Verbosity::Level::Error, output + " is the input itself; choose another output");
        return ExitOutput;
    }
    // -n changes only the message; without -y an existing output is always refused.
    if (vorlan::File::exists(output) && !options.overwrite) {
        say(options, Verbosity::Level::Error,
            output + (options.noOverwrite ? " exists and -n keeps it" : " exists; use -y to replace it"));
        return ExitOutput;
    }
    return 0;
}

// StorageFull and TooSmall share one status, and Encoder and Other fall through to the general
// failure status.
int exitStatusOf(ConversionFailure::Kind kind) {
    switch (kind) {
        case ConversionFailure::Kind::None:
            return ExitConverted;
        case ConversionFailure::Kind::Input:
            return ExitInput;
        case ConversionFailure::Kind::Output:
            return ExitOutput;
        case ConversionFailure::Kind::StorageFull:
        case ConversionFailure::Kind::TooSmall:
            return ExitFull;
        case ConversionFailure::Kind::Encoder:
        case ConversionFailure::Kind::Other:
            break;
    }
    return ExitFailed;
}

// What the user can do about a failure of `kind`, or nothing to add.
std::string remedyFor(ConversionFailure::Kind kind, int32_t stored) {
    // stored picks between the two StorageFull texts: 0 means not one frame fitted.
    switch (kind) {
        case ConversionFailure::Kind::TooSmall:
            return "nothing was written; use --keep-partial to store the frames that fit, or give the "
                   "storage "
                   "more room (free space, --device-size)";
        case ConversionFailure::Kind::StorageFull:
            if (stored == 0)
                return "not even one frame fitted; give the storage more room (free space, --device-size)";
            return "the frames stored are kept and play; give the storage more room (free space, "
                   "--device-size) to store the rest";
        default:
            return "";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    ToolApp app(
        Program, {"[options] INPUT OUTPUT"},
        "Converts INPUT (any video FFmpeg opens) into the storage OUTPUT: every picture becomes one "
        "704x480 H.264 frame (2 Mbit/s, a key frame every second, no B-frames) recorded with its time. "
        "\".kvf\" is added to OUTPUT unless its name ends in exactly \".kvf\". Before encoding, a video "
        "whose frames cannot fit the storage is refused unless --keep-partial is given.");
    app.setNotes(
        "A failure prints the dialog's caption and text, then a line with its cause (the path and the "
        "system's "
        "reason, or how full the storage is). A run that stored nothing removes the file it created. The "
        "first "
        "Ctrl-C or SIGTERM stops the run with the frames so far stored and the storage valid; a second one "
        "ends "
        "the program at once. The input is read twice, so it must be a regular file, not a pipe or a "
        "device.");
    app.setExitStatus(
        {{ExitConverted, "converted"},
         {ExitFailed, "the encoder failed or another error ended the run"},
         {ToolApp::ExitUsage, "wrong usage"},
         {ExitInput, "the input is missing, unreadable, not a regular file or holds no video"},
         {ExitOutput, "the output exists (without -y), is a directory, or cannot be created or written"},
         {ExitFull, "the storage is full, or the video cannot fit it (without --keep-partial)"},
         {ExitInterrupted, "stopped by Ctrl-C (the storage is closed and stays valid)"},
         {ExitTerminated, "stopped by SIGTERM (likewise)"}});
    describe(app, options);
    if (const std::optional<int> status = app.parse(argc, argv)) return *status;

    // With --split, the path checked is the first numbered name (per the --split help,
    // NAME_00001.kvf), while the converter gets the chosen name below.
    const std::string chosen = vorlan::OutputPath::fromChoice(options.output);
    const std::string output = options.split ? vorlan::OutputPath::numbered(chosen, 1) : chosen;
    // Every refusal of the output happens before logging, signal handlers and the converter are
    // set up, so a refused run touches nothing.
    if (const int refused = checkOutput(options, output); refused != 0) return refused;

    EngineLog engineLog(options.level);
    FFmpegLog ffmpegLog(options.level);
    // The summary stays off stdout when the progress blocks go there.
    const bool progressOnStdout =
        app.progressFile().isOpen() && app.cli().get_option("--progress")->as<std::string>() == "-";
    // talk gates the stdout text (duration and summary). It is off when the run is quiet, when the
    // level hides warnings, or when progress blocks use stdout.
    const bool talk =
        !options.quiet && Verbosity::shows(options.level, Verbosity::Level::Warning) && !progressOnStdout;

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // SA_RESTART keeps system calls in this thread from failing with EINTR when a stop signal
    // arrives.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    vorlan::MessageQueue messages;
    vorlan::VideoConverter converter(messages);
    converter.configure(options.input, chosen, vorlan::VideoConverter::OutputWidth,
                        vorlan::VideoConverter::OutputHeight);
    converter.setDeviceSizeLimit(options.deviceSize);
    converter.setKeepWhatFits(options.keepPartial);
    converter.setNumberedFiles(options.split);
    // The numbered storages after the first were not looked at before the run.
    converter.setReplaceExisting(options.overwrite);
    // The converter's thread and FFmpeg's inherit a mask without the stop signals, so that they
    // reach this thread and never interrupt a write.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    converter.start();
    // The signals are blocked only around start(), so only the threads created inside it carry the
    // blocked mask, and this thread takes the signals again.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    // --quiet sets the reporter to Quiet whatever level -v or --loglevel chose.
    ProgressReporter progress(options.quiet ? Verbosity::Level::Quiet : options.level, &app.progressFile());
    progress.start();
    bool reported = false;
    bool writeErrorWaits = false;
    bool stopRequested = false;
    bool endedUnexpectedly = false;
    // Each pass waits at most 100 ms for a message, which bounds how late a stop signal is acted
    // on and how often progress refreshes while no message comes.
    for (;;) {
        // stopRequested keeps stop() from being called again when a different stop signal arrives
        // after the first.
        if (stopSignal.load() != 0 && !stopRequested) {
            stopRequested = true;
            converter.stop();
        }
        vorlan::MessageQueue::Message message;
        if (!messages.take(message, std::chrono::milliseconds(100))) {
            // While the converter thread runs, a timeout only refreshes the progress.
            if (converter.isRunning()) {
                progress.update(converter.decodedPictures(), converter.totalFrames());
                continue;
            }
            // A converter thread that ended without its last message will not send it.
            if (!messages.take(message, std::chrono::milliseconds(0))) {
                endedUnexpectedly = true;
                break;
            }
        }
        // RunEnded ends the loop, and join() below waits for the thread.
        if (message.message == vorlan::ConverterMessage::RunEnded) break;
        if (message.message == vorlan::ConverterMessage::Duration) {
            if (talk) {
                progress.breakLine();
                std::printf("Duration: %s\n", vorlan::DurationText::format(
                                                  converter.hours(), converter.minutes(), converter.seconds())
                                                  .c_str());
                std::fflush(stdout);
            }
        } else if (message.message == vorlan::ConverterMessage::Progress) {
            progress.update(converter.decodedPictures(), converter.totalFrames());
        } else if (vorlan::ConverterMessage::isError(message.message)) {
            // reported is set even when the message is held back, so a run with an error but no
            // recorded failure still exits with status 1.
            reported = true;
            // A write error may be the full storage that --keep-partial asked for: it waits for
            // the cause, which is known once the run has ended.
            if (options.keepPartial && message.message == vorlan::ConverterMessage::FileWriteError) {
                writeErrorWaits = true;
            } else {
                progress.breakLine();
                sayError(options, message.lParam);
            }
        }
    }
    // The failure, the stored count and the outputs are read only after join(), so they are the
    // thread's final values.
    converter.join();
    progress.finish(converter.decodedPictures(), converter.totalFrames());
    converter.releaseCodecs();

    const ConversionFailure& failure = converter.failure();
    const int32_t stored = converter.storedFrames();
    // What --keep-partial asked for: a full storage with the frames that fitted.
    const bool keptWhatFits =
        options.keepPartial && failure.kind() == ConversionFailure::Kind::StorageFull && stored > 0;
    // The held FileWriteError is said now only when the run did not end as the partial storage
    // that was asked for.
    if (writeErrorWaits && !keptWhatFits) sayError(options, vorlan::ConverterMessage::FileWriteError);
    if (failure.failed()) {
        say(options, keptWhatFits ? Verbosity::Level::Warning : Verbosity::Level::Error, failure.reason());
        const std::string remedy = remedyFor(failure.kind(), stored);
        if (!keptWhatFits && !remedy.empty()) say(options, Verbosity::Level::Error, remedy);
    } else if (endedUnexpectedly) {
        say(options, Verbosity::Level::Error, "the conversion ended unexpectedly");
    } else if (reported) {
        // Every error the converter reports has a cause; this is only a safety net.
        say(options, Verbosity::Level::Error, "the conversion reported an error");
    }

    if (!converter.inputNote().empty())
        say(options, Verbosity::Level::Warning, "warning: " + converter.inputNote());

    // A file holding no frame is no use to anyone: what this run made goes again.
    bool removed = false;
    // The file is removed only when the converter reports that it created an output, and only the
    // first of its outputs is removed.
    if (stored == 0 && converter.outputCreated()) {
        try {
            vorlan::File::remove(converter.outputs().front());
            removed = true;
        } catch (const vorlan::Exception&) {
            say(options, Verbosity::Level::Error, "could not remove " + output + ", which holds no frame");
        }
    }
    if (talk && stored > 0) {
        const std::vector<std::string>& outputs = converter.outputs();
        // Falls back to the checked path when the converter reports no outputs.
        std::string where = outputs.empty() ? output : outputs.front();
        // Example: three split storages print as the first name, " ... ", the last name and "(3
        // storages)".
        if (outputs.size() > 1) {
            where += " ... " + outputs.back() + " (" + std::to_string(outputs.size()) + " storages)";
        }
        std::printf("Stored %d frames (%dx%d H.264, %.0f fps) in %s\n", stored, converter.outputWidth(),
                    converter.outputHeight(), converter.frameRate(), where.c_str());
    }

    // A stop decides the exit status before any failure does. stopSignal holds the last signal the
    // handler caught, so SIGTERM gives 143 and SIGINT gives 130.
    if (stopRequested) {
        say(options, Verbosity::Level::Error,
            stored > 0 ? "stopped; the frames so far are stored" : "stopped before any frame was stored");
        return stopSignal.load() == SIGTERM ? ExitTerminated : ExitInterrupted;
    }
    // With --keep-partial, a full storage that kept frames counts as converted.
    if (failure.failed()) return keptWhatFits ? ExitConverted : exitStatusOf(failure.kind());
    if (endedUnexpectedly || reported) return ExitFailed;
    // With no failure, no error and nothing stored, no picture of the input could be decoded.
    if (stored == 0) {
        say(options, Verbosity::Level::Error,
            "no picture of " + options.input + " could be decoded" +
                (removed ? "; nothing was written" : ""));
        return ExitInput;
    }
    return ExitConverted;
}

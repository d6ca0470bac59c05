// kavrion-convert: one conversion from the command line, through the same converter and messages
// as the dialog. Progress goes to stderr (a bar on a terminal, plain lines otherwise), errors as
// the dialog's caption and text on stderr, the duration and the summary on stdout.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ConverterMessage.h"
#include "app/DurationText.h"
#include "app/ErrorTable.h"
#include "app/OutputPath.h"
#include "app/VideoConverter.h"
#include "foundation/StderrTraceSink.h"
#include "foundation/Trace.h"
#include "platform/MessageQueue.h"
#include "vorlan/File.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitConverted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

constexpr int ExitTerminated = 143;

// The signal that asked for the stop (SIGINT or SIGTERM), 0 while none did.
std::atomic<int> stopSignal{0};

extern "C" void onStopSignal(int number) {
    stopSignal.store(number);
    // A second one ends the program at once, as a user who presses Ctrl-C twice expects.
    signal(number, SIG_DFL);
}

struct Options {
    std::string input;
    std::string output;
    bool overwrite = false;
    bool quiet = false;
    bool verbose = false;
    uint64_t deviceSize = 0;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kavrion-convert [options] INPUT OUTPUT\n"
                 "Converts INPUT (any video FFmpeg opens) into the storage OUTPUT: every picture becomes one\n"
                 "704x480 H.264 frame. \".kvf\" is added to OUTPUT unless its name ends in exactly \".kvf\".\n"
                 "\n"
                 "  -y, --overwrite          replace OUTPUT when it exists\n"
                 "  -q, --quiet              no progress, duration or summary\n"
                 "      --device-size BYTES  keep the storage below BYTES (default: the free space, at most 1 GiB)\n"
                 "  -v, --verbose            FFmpeg's diagnostics and the engine's trace on stderr\n"
                 "  -h, --help               this text\n"
                 "\n"
                 "Exit status: 0 converted, 1 the run reported an error or stored nothing, 2 wrong usage,\n"
                 "130 stopped by Ctrl-C, 143 stopped by SIGTERM (the storage is then closed and stays valid;\n"
                 "a second Ctrl-C ends at once).\n");
}

bool parseSize(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0) return false;
    out = value;
    return true;
}

// 0 to go on, -1 after --help, otherwise the exit code.
int parse(int argc, char** argv, Options& options) {
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "-h" || arg == "--help") {
                usage(stdout);
                return -1;
            } else if (arg == "-y" || arg == "--overwrite") {
                options.overwrite = true;
            } else if (arg == "-q" || arg == "--quiet") {
                options.quiet = true;
            } else if (arg == "-v" || arg == "--verbose") {
                options.verbose = true;
            } else if (arg == "--device-size") {
                if (i + 1 >= argc || !parseSize(argv[i + 1], options.deviceSize)) {
                    std::fprintf(stderr, "kavrion-convert: --device-size needs a byte count above 0\n");
                    return ExitUsage;
                }
                ++i;
            } else {
                std::fprintf(stderr, "kavrion-convert: unknown option %s\n", arg.c_str());
                usage(stderr);
                return ExitUsage;
            }
            continue;
        }
        if (positional == 0) options.input = arg;
        if (positional == 1) options.output = arg;
        ++positional;
    }
    if (positional != 2 || options.input.empty() || options.output.empty()) {
        std::fprintf(stderr, "kavrion-convert: expected an INPUT and an OUTPUT\n");
        usage(stderr);
        return ExitUsage;
    }
    return 0;
}

// Also true for two names of one file (links), which a comparison of paths would miss.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string clockText(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// Draws the progress: a redrawn bar on a terminal, a line per tenth otherwise.
class Progress {
public:
    Progress(const vorlan::VideoConverter& converter, bool enabled)
        : _converter(converter), _enabled(enabled), _terminal(isatty(STDERR_FILENO) == 1) {}

    void update(bool force) {
        if (!_enabled) return;
        const Clock::time_point now = Clock::now();
        if (_started == Clock::time_point()) _started = now;
        const int32_t total = _converter.totalFrames();
        const int32_t done = _converter.decodedPictures();
        const int percent = total > 0 ? static_cast<int>(std::min<int64_t>(100, int64_t{done} * 100 / total)) : 0;
        const double elapsed = std::chrono::duration<double>(now - _started).count();
        const double fps = elapsed > 0 ? done / elapsed : 0;
        if (_terminal) {
            if (!force && now - _drawn < std::chrono::milliseconds(100)) return;
            _drawn = now;
            constexpr int Width = 30;
            const int filled = percent * Width / 100;
            const double eta = fps > 0 && total > done ? (total - done) / fps : (total > done ? -1 : 0);
            std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %d/%d frames  %.1f fps  ETA %s\033[K", filled,
                         "##############################", Width - filled, "..............................",
                         percent, done, total, fps, clockText(eta).c_str());
            _shown = true;
        } else {
            // A line per tenth; the final one only when it says something new.
            if (percent / 10 == _lastTenth && !(force && percent != _lastPercent)) return;
            _lastTenth = percent / 10;
            _lastPercent = percent;
            std::fprintf(stderr, "progress: %d%% (%d/%d frames, %.1f fps)\n", percent, done, total, fps);
        }
        std::fflush(stderr);
    }

    // Ends the bar's line so that what follows starts on a line of its own.
    void breakLine() {
        if (_terminal && _shown) std::fputc('\n', stderr);
        _shown = false;
    }

private:
    const vorlan::VideoConverter& _converter;
    bool _enabled;
    bool _terminal;
    bool _shown = false;
    int _lastTenth = -1;
    int _lastPercent = -1;
    Clock::time_point _started;
    Clock::time_point _drawn;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse(argc, argv, options);
    if (parsed == -1) return ExitConverted;
    if (parsed != 0) return parsed;

    const std::string output = vorlan::OutputPath::fromChoice(options.output);
    if (sameFile(options.input, output)) {
        std::fprintf(stderr, "kavrion-convert: %s is the input itself; choose another output\n", output.c_str());
        return ExitFailed;
    }
    if (vorlan::File::exists(output) && !options.overwrite) {
        std::fprintf(stderr, "kavrion-convert: %s exists; use -y to replace it\n", output.c_str());
        return ExitFailed;
    }

    av_log_set_level(options.verbose ? AV_LOG_INFO : AV_LOG_FATAL);
    vorlan::StderrTraceSink traceSink;
    if (options.verbose) vorlan::setTraceSink(&traceSink);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    vorlan::MessageQueue messages;
    vorlan::VideoConverter converter(messages);
    converter.configure(options.input, output, vorlan::VideoConverter::OutputWidth,
                        vorlan::VideoConverter::OutputHeight);
    converter.setDeviceSizeLimit(options.deviceSize);
    // The converter's thread and FFmpeg's inherit a mask without the stop signals, so that they
    // reach this thread and never interrupt a write.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    converter.start();
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    Progress progress(converter, !options.quiet);
    bool failed = false;
    bool stopRequested = false;
    for (;;) {
        if (stopSignal.load() != 0 && !stopRequested) {
            stopRequested = true;
            converter.stop();
        }
        vorlan::MessageQueue::Message message;
        if (!messages.take(message, std::chrono::milliseconds(100))) {
            if (converter.isRunning()) {
                progress.update(false);
                continue;
            }
            // A converter thread that ended without its last message will not send it.
            if (!messages.take(message, std::chrono::milliseconds(0))) {
                progress.breakLine();
                std::fprintf(stderr, "kavrion-convert: the conversion ended unexpectedly\n");
                failed = true;
                break;
            }
        }
        if (message.message == vorlan::ConverterMessage::RunEnded) break;
        if (message.message == vorlan::ConverterMessage::Duration) {
            if (!options.quiet) {
                std::printf("Duration: %s\n",
                            vorlan::DurationText::format(converter.hours(), converter.minutes(), converter.seconds())
                                .c_str());
                std::fflush(stdout);
            }
        } else if (message.message == vorlan::ConverterMessage::Progress) {
            progress.update(false);
        } else if (vorlan::ConverterMessage::isError(message.message)) {
            failed = true;
            progress.breakLine();
            vorlan::ErrorTable::Entry entry;
            if (vorlan::ErrorTable::find(static_cast<uint32_t>(message.lParam), entry)) {
                std::fprintf(stderr, "kavrion-convert: %s: %s\n", entry.caption, entry.text.c_str());
            } else {
                std::fprintf(stderr, "kavrion-convert: error %ld\n", static_cast<long>(message.lParam));
            }
        }
    }
    converter.join();
    progress.update(true);
    progress.breakLine();
    converter.releaseCodecs();

    if (!options.quiet) {
        std::printf("Stored %d frames (%dx%d H.264, %.0f fps) in %s\n", converter.storedFrames(),
                    converter.outputWidth(), converter.outputHeight(), converter.frameRate(), output.c_str());
    }
    if (stopRequested) {
        std::fprintf(stderr, "kavrion-convert: stopped; the frames so far are stored\n");
        return stopSignal.load() == SIGTERM ? ExitTerminated : ExitInterrupted;
    }
    if (!failed && converter.storedFrames() == 0) {
        std::fprintf(stderr, "kavrion-convert: no picture of %s could be decoded\n", options.input.c_str());
        return ExitFailed;
    }
    return failed ? ExitFailed : ExitConverted;
}

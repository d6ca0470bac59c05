/*
 * Replaces FFmpeg's log callback with one that prefixes each line, keeping everything it needs in
 * one process-wide State. That state holds the descriptor, the unfinished line so far, and the
 * print-prefix flag that av_log_format_line2 carries from call to call. The constructor resets the
 * state under the mutex and then sets FFmpeg's level and callback. The callback appends each
 * formatted piece and writes out every complete line. The destructor restores the default callback
 * and flushes any leftover text.
 */
#include "tools/common/FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace vorlan::tools {
namespace {

// FFmpeg calls its callback from its own threads too; a line may arrive in pieces.
struct State {
    std::mutex mutex;
    std::string pending;
    // FFmpeg's formatter reads and updates this flag so that context prefixes appear only at the
    // start of a line. It is reset to 1 for a fresh start.
    int printPrefix = 1;
    int descriptor = STDERR_FILENO;
};

State& state() {
    // Heap-allocated and never deleted, so the state is never destroyed at process exit.
    static State* shared = new State();
    return *shared;
}

void put(int descriptor, const std::string& text) {
    const char* at = text.data();
    size_t remaining = text.size();
    while (remaining > 0) {
        const ssize_t written = ::write(descriptor, at, remaining);
        if (written <= 0) return;
        at += written;
        remaining -= static_cast<size_t>(written);
    }
}

extern "C" void prefixedCallback(void* context, int level, const char* format, va_list arguments) {
    // Messages above FFmpeg's current level are dropped before taking the lock.
    if (level > av_log_get_level()) return;
    State& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // av_log_format_line2 cuts a piece longer than the buffer to fit it.
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &shared.printPrefix);
    shared.pending += piece;
    size_t end;
    // Only complete lines leave the buffer. For example, pending "abc\nde" writes "ffmpeg: abc\n"
    // and keeps "de" for the next call.
    while ((end = shared.pending.find('\n')) != std::string::npos) {
        put(shared.descriptor, FFmpegLog::Prefix + shared.pending.substr(0, end + 1));
        shared.pending.erase(0, end + 1);
    }
}

}  // namespace

FFmpegLog::FFmpegLog(Verbosity::Level level, int descriptor) {
    State& shared = state();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.descriptor = descriptor;
        shared.pending.clear();
        shared.printPrefix = 1;
    }
    av_log_set_level(ffmpegLevel(level));
    av_log_set_callback(prefixedCallback);
}

FFmpegLog::~FFmpegLog() {
    av_log_set_callback(av_log_default_callback);
    State& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // A last line without its newline is still FFmpeg's to say.
    if (!shared.pending.empty()) put(shared.descriptor, Prefix + shared.pending + "\n");
    shared.pending.clear();
}

int FFmpegLog::ffmpegLevel(Verbosity::Level level) {
    switch (level) {
        case Verbosity::Level::Quiet:
            return AV_LOG_QUIET;
        case Verbosity::Level::Error:
            return AV_LOG_ERROR;
        case Verbosity::Level::Warning:
            return AV_LOG_WARNING;
        case Verbosity::Level::Info:
            return AV_LOG_INFO;
        case Verbosity::Level::Debug:
            return AV_LOG_DEBUG;
    }
    // Reached only for a value outside the enum's listed levels.
    return AV_LOG_WARNING;
}

}  // namespace vorlan::tools

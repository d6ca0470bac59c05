// Test videos and their inspection through Debian's ffmpeg and ffprobe, run at test time: inputs
// are made small and fast from FFmpeg's synthetic sources, and converted streams are decoded by
// an implementation that is not ours.
#pragma once

#include <string>
#include <vector>

namespace vorlan::testing {

class VideoFixture {
public:
    // Runs `ffmpeg -v error -y ARGS OUTPUT` (ARGS is shell text). True when it succeeded and made
    // the file.
    static bool make(const std::string& output, const std::string& args);
    // Runs a shell command and returns its standard output; `status` gets its exit status.
    static std::string run(const std::string& command, int* status = nullptr);
    // Quotes `text` for the shell.
    static std::string quote(const std::string& text);

    struct Picture {
        char type = '?';  // I, P or B
        bool key = false;
        int width = 0;
        int height = 0;
    };
    // Decodes a raw H.264 stream with ffprobe: one entry per picture, in display order.
    static std::vector<Picture> probeH264(const std::string& path);
    static std::vector<uint8_t> readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
};

}  // namespace vorlan::testing

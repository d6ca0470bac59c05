/*
 * Drives ffmpeg and ffprobe through the shell for tests. Command text is put together with quote,
 * which turns any string into a single shell word. run executes it with popen and gives back its
 * standard output and exit status. make and probeH264 build on run: make checks that ffmpeg both
 * exited with 0 and left its output file, and probeH264 turns ffprobe's CSV lines into Picture
 * entries. readFile and writeFile move raw bytes in and out of files.
 */
#include "tests/support/VideoFixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vorlan::testing {

std::string VideoFixture::quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote inside closes the quoting, adds an escaped quote and reopens it: it's
            // becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string VideoFixture::run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int result = pclose(pipe);
    // A command ended by a signal gets -1, the same as a failed popen.
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

bool VideoFixture::make(const std::string& output, const std::string& args) {
    int status = 0;
    // Errors are folded into the output that is thrown away. Success is judged only by the status
    // and by the file existing.
    run("ffmpeg -nostdin -v error -y " + args + " " + quote(output) + " 2>&1", &status);
    std::ifstream made(output);
    return status == 0 && made.good();
}

std::vector<VideoFixture::Picture> VideoFixture::probeH264(const std::string& path) {
    std::vector<Picture> pictures;
    const std::string csv = run("ffprobe -v error -f h264 -show_entries frame=pict_type,key_frame,width,height "
                                "-of csv=p=0 " +
                                quote(path));
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // key_frame,width,height,pict_type
        Picture picture;
        int key = 0;
        char type = '?';
        if (std::sscanf(line.c_str(), "%d,%d,%d,%c", &key, &picture.width, &picture.height, &type) == 4) {
            picture.key = key != 0;
            picture.type = type;
            pictures.push_back(picture);
        }
    }
    return pictures;
}

std::vector<uint8_t> VideoFixture::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void VideoFixture::writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // An existing file is replaced, not appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vorlan::testing

/*
 * Gives each fuzz target a scratch path of its own and deletes the file when the object is
 * destroyed. The process id and a counter keep each name distinct.
 */
#include "fuzz/ScratchFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/SampleStorage.h"

namespace vorlan::fuzzing {

namespace {

std::string scratchDirectory() {
    // A non-empty KAVRION_FUZZ_DIR wins. After it comes /dev/shm, when it is a writable directory,
    // then the system temporary directory.
    if (const char* dir = std::getenv("KAVRION_FUZZ_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}

}  // namespace

ScratchFile::ScratchFile(const std::string& suffix) {
    // The per-process counter tells apart objects in one process, and the pid tells apart fuzz
    // processes running side by side.
    static int counter = 0;
    _path = scratchDirectory() + "/kavrion-fuzz-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++) + suffix;
}

ScratchFile::~ScratchFile() {
    // The result of remove is ignored, so a file that was never written is not an error.
    std::remove(_path.c_str());
}

void ScratchFile::write(const uint8_t* data, size_t size) {
    SampleStorage::store(_path, data, size);
}

}  // namespace vorlan::fuzzing

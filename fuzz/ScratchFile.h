// A file of this process that a fuzz target rewrites with every input: on tmpfs when there is one,
// so that the many small writes stay off the disk. Removed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlan::fuzzing {

class ScratchFile {
public:
    // `suffix` ends the name (".kvf", ".mp4") for readers that look at it.
    explicit ScratchFile(const std::string& suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return _path; }
    void write(const uint8_t* data, size_t size);

private:
    std::string _path;
};

}  // namespace vorlan::fuzzing

// The input video as FFmpeg reads it: an I/O context over the file-system seam instead of
// FFmpeg's own file protocol, so that a read error is FFmpeg's to report like any other and tests
// can make the input fail half-way. Only the chosen file goes through here; what a container
// names besides it (a playlist's parts) is opened by FFmpeg under its protocol whitelist.
#pragma once

#include <cstdint>
#include <string>

struct AVIOContext;

namespace vorlan {

class IFileSystem;

class InputFile {
public:
    explicit InputFile(IFileSystem& fileSystem);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` for reading; the errno when it cannot, else 0.
    int open(const std::string& path);
    // The context to hand to FFmpeg; null until open succeeded. It stays ours to free.
    AVIOContext* context() const { return _context; }
    void close();

private:
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    IFileSystem& _fileSystem;
    int _handle = -1;
    uint64_t _position = 0;
    AVIOContext* _context = nullptr;
};

}  // namespace vorlan

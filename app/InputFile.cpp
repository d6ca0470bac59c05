/*
 * Wraps a descriptor from the file-system seam in an FFmpeg AVIO context whose read and seek
 * callbacks share one tracked position. open must succeed before context is handed to FFmpeg;
 * close releases buffer, context and descriptor, and may be called again without effect.
 */
#include "app/InputFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/IFileSystem.h"

namespace vorlan {

namespace {

// FFmpeg's own file protocol reads in blocks of this size too.
constexpr int BufferSize = 32768;

}  // namespace

InputFile::InputFile(IFileSystem& fileSystem) : _fileSystem(fileSystem) {}

InputFile::~InputFile() {
    close();
}

int InputFile::open(const std::string& path) {
    // Reopening first releases any earlier file and context.
    close();
    _handle = _fileSystem.open(path.c_str(), O_RDONLY, 0);
    // errno is read right after the failed open; a zero errno becomes EIO, so a failure never
    // reports 0.
    if (_handle < 0) return errno != 0 ? errno : EIO;
    _position = 0;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    // Write flag 0 and no write callback make the context read-only; `this` comes back as opaque
    // in each callback.
    if (buffer != nullptr) _context = avio_alloc_context(buffer, BufferSize, 0, this, read, nullptr, seek);
    if (_context == nullptr) {
        // When the context could not be made, the buffer is still ours; av_free of null does
        // nothing.
        av_free(buffer);
        close();
        return ENOMEM;
    }
    return 0;
}

void InputFile::close() {
    if (_context != nullptr) {
        // The buffer may have been replaced by FFmpeg meanwhile: free the one the context holds.
        av_freep(&_context->buffer);
        avio_context_free(&_context);
    }
    if (_handle >= 0) {
        _fileSystem.close(_handle);
        _handle = -1;
    }
}

int InputFile::read(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<InputFile*>(opaque);
    for (;;) {
        // pread at the tracked position, so the descriptor's own offset plays no part; an
        // interrupted call is retried.
        const ssize_t count =
            file->_fileSystem.pread(file->_handle, buffer, static_cast<size_t>(size), file->_position);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return AVERROR(errno != 0 ? errno : EIO);
        // A zero-byte read is reported to FFmpeg as the end of the file.
        if (count == 0) return AVERROR_EOF;
        file->_position += static_cast<uint64_t>(count);
        return static_cast<int>(count);
    }
}

int64_t InputFile::seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<InputFile*>(opaque);
    struct stat status {};
    // AVSEEK_FORCE is only a hint and is masked off before the origin is chosen.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            if (file->_fileSystem.fstat(file->_handle, &status) != 0) return AVERROR(errno);
            // AVSEEK_SIZE asks for the size without moving the position.
            return status.st_size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += static_cast<int64_t>(file->_position);
            break;
        case SEEK_END:
            if (file->_fileSystem.fstat(file->_handle, &status) != 0) return AVERROR(errno);
            offset += status.st_size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // A seek past the end is accepted; the next read then returns end of file.
    if (offset < 0) return AVERROR(EINVAL);
    file->_position = static_cast<uint64_t>(offset);
    return offset;
}

}  // namespace vorlan

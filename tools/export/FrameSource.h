// The frames of a recording storage in timeline order, as its playback result set hands them out
// (so the first is a key frame of its group), each read with its payload and its stored time.
//
// Owns the storage object, which it opens read-only: no byte of the file changes. Used by one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/export/ExportFailure.h"
#include "vorlan/FileStorage.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan {
class ResultSet;
}

namespace vorlan::tools {

struct ExportedFrame {
    int64_t milliseconds = 0;  // from the storage's first frame
    bool key = false;          // an IDR picture, whatever the record's group numbers say
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> data;  // the encoded frame, without the producer's trailer
};

class FrameSource {
public:
    // Frames of `channels` (0: every channel) of the storage at `path`.
    FrameSource(const std::string& path, uint32_t channels);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    std::optional<ExportFailure> open();
    // The next frame; false at the end, or with `failure` set when a frame cannot be read.
    bool next(ExportedFrame& frame, std::optional<ExportFailure>& failure);
    // Frames handed out so far.
    int64_t framesRead() const { return _framesRead; }
    // The frames of the walk in all, as far as the item IDs still ahead tell: a storage that
    // holds other records or frames of other channels ends below it.
    int64_t framesExpected() const;

private:
    std::string _path;
    uint32_t _channels;
    FileStorage _storage;
    std::unique_ptr<ResultSet> _results;
    std::vector<TimelineElement> _queue;
    size_t _queued = 0;  // the next record of _queue
    std::optional<int64_t> _firstTime;
    uint64_t _lastItemID = 0;
    uint64_t _lastRead = 0;
    int64_t _framesRead = 0;
};

}  // namespace vorlan::tools

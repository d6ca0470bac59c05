/*
 * Walks a recording storage's playback result set and hands out its video frames one at a time.
 * open() checks the path with stat and access, opens the storage read-only and places the result
 * set on its first record. next() refills a queue of video records whenever it runs dry, reads
 * each record's media, and turns its timestamp into milliseconds from the first frame. open() must
 * succeed before next() is called. The destructor drops the result set before closing the storage
 * it reads through.
 */
#include "tools/export/FrameSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/Exception.h"
#include "tools/export/H264Bytes.h"
#include "vorlan/playback/ResultSet.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace vorlan::tools {
namespace {

// The largest storage the converter writes.
constexpr uint64_t MaxDeviceSize = uint64_t{1} << 30;
// Also the scale used when a record gives none, so such timestamps are taken as milliseconds.
constexpr uint64_t MillisecondsPerSecond = 1000;

}  // namespace

FrameSource::FrameSource(const std::string& path, uint32_t channels) : _path(path), _channels(channels) {}

FrameSource::~FrameSource() {
    // The result set reads through the storage: it goes first.
    _results.reset();
    _storage.close(false);
}

std::optional<ExportFailure> FrameSource::open() {
    struct stat status {};
    if (::stat(_path.c_str(), &status) != 0) {
        // ENOENT gets a short text; any other error gets strerror's text.
        return ExportFailure{_path, errno == ENOENT ? "no such file" : std::strerror(errno)};
    }
    if (S_ISDIR(status.st_mode)) return ExportFailure{_path, "is a directory, not a storage"};
    if (::access(_path.c_str(), R_OK) != 0) return ExportFailure{_path, std::strerror(errno)};
    _storage.setSize(MaxDeviceSize);
    bool opened = false;
    try {
        opened = _storage.openReadOnly(_path);
    } catch (const Exception& e) {
        return ExportFailure{_path, std::string("the storage cannot be opened: ") + e.message()};
    }
    // openReadOnly reports failure either by throwing or by returning false. For false, the reason
    // comes from openFailure(), and an empty reason gets a general text.
    if (!opened) {
        const std::string fault = _storage.openFailure();
        return ExportFailure{_path,
                             "not a readable Vorlan storage: " +
                                 (fault.empty() ? std::string("corrupt or no storage at all") : fault)};
    }
    _results = _storage.newResultSet();
    // A result set with no first record is reported as a storage that holds no frames.
    if (!_results->openFirst(_storage, false)) return ExportFailure{_path, "the storage holds no frames"};
    // Kept for framesExpected().
    _lastItemID = _storage.lastItemID();
    return std::nullopt;
}

bool FrameSource::next(ExportedFrame& frame, std::optional<ExportFailure>& failure) {
    // A batch may hold no video records of the channels and leave the queue empty, so this loop
    // asks again until a video record arrives or the set ends.
    while (_queued == _queue.size()) {
        _queue.clear();
        _queued = 0;
        std::vector<TimelineElement> records;
        PagePosition position;
        int reason = 0;
        if (!_results->next(_channels, records, position, reason)) {
            // Only a broken timeline is a failure; any other reason ends the walk normally and
            // leaves `failure` unset.
            if (reason == ResultSet::ReasonBroken) {
                failure = ExportFailure{
                    _path, "the recording breaks off: a timeline page was damaged or overwritten"};
            }
            return false;
        }
        for (const TimelineElement& record : records) {
            if (record.mediaType() == MediaType::Video) _queue.push_back(record);
        }
    }
    const TimelineElement& record = _queue[_queued++];
    MediaElement header;
    std::vector<uint8_t> payload;
    // A header that claims more data than was read is treated as an unreadable frame.
    if (!_storage.readMedia(record, header, payload) || header.dataSize() > payload.size()) {
        failure = ExportFailure{
            _path, "the frame of item ID " + std::to_string(record.mediaID()) + " cannot be read"};
        return false;
    }
    payload.resize(header.dataSize());  // the producer's trailer follows the frame
    const uint64_t scale = header.timestampScale() != 0 ? header.timestampScale() : MillisecondsPerSecond;
    // A timestamp of 90000 at scale 90000 gives 1000 ms; with scale 0 the timestamp itself is the
    // millisecond count.
    const auto milliseconds = static_cast<int64_t>(header.timestamp() * MillisecondsPerSecond / scale);
    // The first frame read sets the origin, so it gets 0 ms.
    if (!_firstTime) _firstTime = milliseconds;
    frame.milliseconds = milliseconds - *_firstTime;
    // Whether a frame is a key frame is decided from its H.264 bytes.
    frame.key = H264Bytes::isKeyFrame(payload);
    frame.width = header.width();
    frame.height = header.height();
    frame.data = std::move(payload);
    _lastRead = record.mediaID();
    ++_framesRead;
    return true;
}

int64_t FrameSource::framesExpected() const {
    // For example, with 50 frames read, last read ID 100 and last item ID 300, it expects 250,
    // counting each ID still ahead as one frame; once the last ID is reached, it is just the
    // frames read.
    if (_lastItemID <= _lastRead) return _framesRead;
    return _framesRead + static_cast<int64_t>(_lastItemID - _lastRead);
}

}  // namespace vorlan::tools

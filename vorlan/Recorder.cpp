#include "vorlan/Recorder.h"

#include "foundation/Trace.h"
#include "platform/IClock.h"
#include "vorlan/MediaElement.h"
#include "vorlan/MediaType.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {

namespace {

const char* typeName(uint16_t mediaType) {
    switch (mediaType) {
        case MediaType::Audio:
            return "AUDIO";
        case MediaType::Data:
            return "DATA";
        default:
            return "UNKNONW";
    }
}

}  // namespace

Recorder::~Recorder() {
    reset();
}

void Recorder::start(Storage* storage, unsigned queueCapacity, bool checkGap) {
    reset();
    _queueCapacity = queueCapacity;
    _checkGap = checkGap;
    _stopped = false;
    _lastFrameTick = 0;
    _storage = storage;
    if (_storage != nullptr) _storage->addListener(this);
}

void Recorder::reset() {
    if (_storage != nullptr) _storage->removeListener(this);
    _storage = nullptr;
    _videoTicks.clear();
}

void Recorder::stop() {
    if (_storage == nullptr || !_storage->isValid()) return;
    _videoTicks.clear();
    _storage->stop();
}

void Recorder::formatStarted(Storage&) {
    // The pre-event queue is never filled (no pre-event mode), so only the flag is left to clear.
    _stopped = false;
}

bool Recorder::frameArrived(MediaElement& frame, int mode, unsigned eventKey) {
    if (_storage == nullptr || !_storage->isValid()) return false;
    // Once stopped, nothing reaches the storage again: not even a second stop entry.
    if (_stopped) return false;
    if (mode != ModeContinuous) {
        trace("Recorder: mode %d (event key %u) refused: no pre-event or event track\n", mode, eventKey);
        return false;
    }
    const uint16_t type = frame.mediaType();
    if (type != MediaType::Video && type != MediaType::Audio && type != MediaType::TextIn &&
        type != MediaType::Data) {
        trace("Recorder: media type %u refused\n", static_cast<unsigned>(type));
        return false;
    }
    if (!_storage->hasSpaceFor(frame)) {
        // Set first: should the stop entry fail to be written, later frames are refused all the same.
        _stopped = true;
        stop();
        return false;
    }

    const uint64_t now = _storage->clock().tickCount();
    _lastFrameTick = now;
    if (type == MediaType::Video) {
        _videoTicks[frame.mask().value()] = now;
    } else if (type == MediaType::Audio || type == MediaType::Data) {
        if (_checkGap && !followsRecentVideo(frame, now)) return true;  // dropped, but taken
    }
    if (type == MediaType::TextIn || type == MediaType::Data) {
        trace("Recorder: media type %u refused: no text-in or data track\n", static_cast<unsigned>(type));
        return false;
    }
    writeDirect(frame);
    return true;
}

bool Recorder::followsRecentVideo(const MediaElement& frame, uint64_t now) const {
    const uint32_t channels = frame.mask().value();
    bool seen = false;
    for (const auto& [mask, tick] : _videoTicks) {
        if ((mask & channels) == 0) continue;
        seen = true;
        const uint64_t elapsed = now >= tick ? now - tick : 0;
        if (elapsed / 1000 < MaxVideoGapSeconds) return true;
    }
    trace("IGNORE %s (%s)\n", typeName(frame.mediaType()),
          seen ? "VIDEO/AUDIO GAP IS TOO LARGE" : "NO VIDEO");
    return false;
}

void Recorder::writeDirect(MediaElement& frame) {
    PagePosition at;
    _storage->writeMedia(at, frame);
    PagePosition indexed;
    _storage->writeTimeline(indexed, frame, at);
}

}  // namespace vorlan

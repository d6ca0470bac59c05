#include "vorlan/Recorder.h"

#include <string_view>

#include "foundation/Trace.h"
#include "platform/IClock.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/TextInElement.h"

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

bool sharesChannel(uint32_t frameChannels, uint32_t eventChannels) {
    return frameChannels == 0 || (frameChannels & eventChannels) != 0;
}

// A text-in or data record carrying the frame's common fields.
template <class Record>
Record recordOf(const MediaElement& frame) {
    Record record;
    record.copyCommonFields(frame);
    return record;
}

// The producer's bytes of a text-in or data frame, as the record's text.
std::string_view payloadText(const MediaElement& frame) {
    if (frame.data() == nullptr) return {};
    std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.dataSize());
    const size_t end = text.find('\0');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

Recorder::~Recorder() {
    reset();
}

void Recorder::start(Storage* storage, unsigned queueCapacity, bool checkGap) {
    reset();
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        _pending.clear();
    }
    _queue = PreEventQueue(queueCapacity);
    _checkGap = checkGap;
    _stopped = false;
    _lastFrameTick = 0;
    _storage = storage;
    _lastFlushTick = _storage != nullptr ? _storage->clock().tickCount() : 0;
    if (_storage != nullptr) _storage->addListener(this);
}

void Recorder::reset() {
    _queue = PreEventQueue(0);
    if (_storage != nullptr) _storage->removeListener(this);
    _storage = nullptr;
    _videoTicks.clear();
    _preEventVideoTicks.clear();
}

void Recorder::stop() {
    if (_storage == nullptr || !_storage->isValid()) return;
    try {
        drainQueue(true);
    } catch (...) {
        // The recording still ends: its stop entry is written before the failure goes on.
        endRecording();
        throw;
    }
    endRecording();
}

void Recorder::endRecording() {
    _videoTicks.clear();
    _preEventVideoTicks.clear();
    _storage->stop();
}

void Recorder::formatStarted(Storage&) {
    // The records the queue points at are gone with the old format: nothing is written.
    _queue.clear();
    _stopped = false;
}

void Recorder::addPendingEvent(const EventElement& event, unsigned eventKey) {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    // Kept in key order: arming and writing walk the list up to the frame's key.
    auto at = _pending.begin();
    while (at != _pending.end() && at->key <= eventKey) ++at;
    PendingEvent pending;
    pending.event = event;
    pending.key = eventKey;
    _pending.insert(at, pending);
}

size_t Recorder::pendingEventCount() {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    return _pending.size();
}

bool Recorder::frameArrived(MediaElement& frame, int mode, unsigned eventKey) {
    if (_storage == nullptr || !_storage->isValid()) return false;
    // Once stopped, nothing reaches the storage again: not even a second stop entry.
    if (_stopped) return false;
    if (mode != ModeContinuous && mode != ModeEvent && mode != ModePreEvent) {
        trace("Recorder: mode %d refused\n", mode);
        return false;
    }
    const uint16_t type = frame.mediaType();
    if (type != MediaType::Video && type != MediaType::Audio && type != MediaType::TextIn &&
        type != MediaType::Data) {
        trace("Recorder: media type %u refused\n", static_cast<unsigned>(type));
        return false;
    }
    const uint64_t now = _storage->clock().tickCount();
    // Audio and data go where the video they follow went, whatever mode they came with.
    int target = mode;
    if (type == MediaType::Audio || type == MediaType::Data) {
        target = _checkGap ? modeOfFollower(frame, now) : ModeContinuous;
    }
    // A frame that will be ignored needs no room: it must not stop the recording.
    const bool ignored = isIgnored(mode) || isIgnored(target);
    // The frame may get every queued frame indexed too, and a refusal's stop indexes them all.
    if (!ignored && !_storage->hasSpaceFor(frame, 1 + _queue.count(), target == ModePreEvent)) {
        // Set first: should the stop entry fail to be written, later frames are refused all the same.
        _stopped = true;
        stop();
        return false;
    }
    process(frame, mode, target, eventKey, now);
    // An interrupted recording loses no more than about the last second: that often the tracks
    // reach the device in an order that open can repair from, and are synced.
    if (!ignored && now - _lastFlushTick >= FlushIntervalMilliseconds) {
        _lastFlushTick = now;
        _storage->flush();
    }
    return true;
}

bool Recorder::isIgnored(int mode) const {
    return mode == 0 || (mode == ModePreEvent && windowMilliseconds() == 0);
}

void Recorder::process(MediaElement& frame, int mode, int target, unsigned eventKey, uint64_t now) {
    _lastFrameTick = now;
    if (isIgnored(mode)) return;
    // An event-mode frame arms events even when it is not recorded itself.
    if (mode == ModeEvent) armPendingEvents(eventKey, frame.mask().value(), now);
    if (isIgnored(target)) return;  // dropped, but taken
    mode = target;

    if (_queue.isEmpty() && mode != ModePreEvent) {
        PagePosition at;
        PagePosition indexed;
        writeRecord(frame, mode, at);
        noteVideo(frame, mode, now);
        index(frame, mode, eventKey, at, indexed);
        return;
    }

    drainQueue(false);
    if (_queue.isFull()) {
        trace("PRE-EVENT QUEUE IS FULL! NEED TO INCREASE QUEUE SIZE\n");
        if (_queue.capacity() == 0) return;  // nowhere to hold a pre-event frame: it is ignored
        // After draining, the oldest entry is a pre-event frame still inside the window.
        const PreEventQueue::Entry oldest = _queue.head();
        _queue.popHead();
        if (isInPreEventTrack(oldest)) _storage->dropPreEvent(oldest.frame, oldest.position);
    }
    PagePosition at;
    writeRecord(frame, mode, at);
    noteVideo(frame, mode, now);
    if (!_queue.isEmpty() || mode == ModePreEvent) {
        PreEventQueue::Entry entry;
        entry.frame = frame;
        entry.position = at;
        entry.mode = mode;
        entry.eventKey = eventKey;
        entry.tick = now;
        _queue.push(entry);
        return;
    }
    PagePosition indexed;
    index(frame, mode, eventKey, at, indexed);
}

// Counted once its record is written: a frame that failed to reach the storage is no video for
// audio to follow.
void Recorder::noteVideo(const MediaElement& frame, int mode, uint64_t now) {
    if (frame.mediaType() != MediaType::Video) return;
    (mode == ModePreEvent ? _preEventVideoTicks : _videoTicks)[frame.mask().value()] = now;
}

bool Recorder::isInPreEventTrack(const PreEventQueue::Entry& entry) {
    const uint16_t type = entry.frame.mediaType();
    return entry.mode == ModePreEvent && (type == MediaType::Video || type == MediaType::Audio);
}

int Recorder::modeOfFollower(const MediaElement& frame, uint64_t now) const {
    const uint32_t channels = frame.mask().value();
    bool seen = false;
    const auto recent = [&](const std::map<uint32_t, uint64_t>& ticks) {
        for (const auto& [mask, tick] : ticks) {
            if ((mask & channels) == 0) continue;
            seen = true;
            const uint64_t elapsed = now >= tick ? now - tick : 0;
            if (elapsed / 1000 < MaxVideoGapSeconds) return true;
        }
        return false;
    };
    if (recent(_videoTicks)) return ModeContinuous;
    if (recent(_preEventVideoTicks)) return ModePreEvent;
    trace("IGNORE %s (%s)\n", typeName(frame.mediaType()),
          seen ? "VIDEO/AUDIO GAP IS TOO LARGE" : "NO VIDEO");
    return 0;
}

void Recorder::armPendingEvents(unsigned eventKey, uint32_t channels, uint64_t now) {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    for (PendingEvent& pending : _pending) {
        if (pending.key > eventKey) break;
        if (pending.armed || !sharesChannel(channels, pending.event.mask().value())) continue;
        pending.armed = true;
        pending.armedTick = now;
        trace("Recoder::eventFrameArrived() ID = %u\n", static_cast<unsigned>(pending.event.eventID()));
    }
}

void Recorder::writeRecord(MediaElement& frame, int mode, PagePosition& at) {
    switch (frame.mediaType()) {
        case MediaType::TextIn: {
            TextInElement record = recordOf<TextInElement>(frame);
            record.setText(payloadText(frame));
            _storage->writeTextIn(at, record);
            frame.setMediaID(record.mediaID());
            return;
        }
        case MediaType::Data: {
            DataElement record = recordOf<DataElement>(frame);
            record.setText(payloadText(frame));
            _storage->writeData(at, record);
            frame.setMediaID(record.mediaID());
            return;
        }
        default:
            if (mode == ModePreEvent) {
                _storage->writePreEvent(at, frame);
            } else {
                _storage->writeMedia(at, frame);
            }
    }
}

void Recorder::index(MediaElement& frame, int mode, unsigned eventKey, const PagePosition& at,
                     PagePosition& indexed) {
    // The timeline names the record with its own kind's size.
    switch (frame.mediaType()) {
        case MediaType::TextIn:
            _storage->writeTimeline(indexed, recordOf<TextInElement>(frame), at);
            break;
        case MediaType::Data:
            _storage->writeTimeline(indexed, recordOf<DataElement>(frame), at);
            break;
        default:
            _storage->writeTimeline(indexed, frame, at);
    }
    if (mode == ModeEvent && frame.mediaType() == MediaType::Video && !indexed.isNull()) {
        writePendingEvents(frame, eventKey, indexed);
    }
}

void Recorder::writePendingEvents(const MediaElement& frame, unsigned eventKey, const PagePosition& indexed) {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it->key > eventKey) break;
        if (!it->armed || !sharesChannel(frame.mask().value(), it->event.mask().value())) {
            ++it;
            continue;
        }
        it->event.setDateTime(frame.dateTime());
        it->event.setTimelinePos(indexed);
        it->event.setMediaID(frame.mediaID());
        trace("Recoder::writePendingEvents() ID = %u\n", static_cast<unsigned>(it->event.eventID()));
        _storage->writeEvent(it->event, true);
        it = _pending.erase(it);
    }
}

bool Recorder::claimedByArmedEvent(const MediaElement& frame, uint64_t tick) {
    std::lock_guard<std::mutex> lock(_pendingMutex);
    for (const PendingEvent& pending : _pending) {
        if (!pending.armed || !sharesChannel(frame.mask().value(), pending.event.mask().value())) continue;
        if (pending.armedTick >= tick && pending.armedTick - tick <= windowMilliseconds()) return true;
    }
    return false;
}

void Recorder::drainQueue(bool all) {
    while (!_queue.isEmpty()) {
        const PreEventQueue::Entry& head = _queue.head();
        const bool preEvent = head.mode == ModePreEvent;
        const bool claimed = preEvent && !all && claimedByArmedEvent(head.frame, head.tick);
        if (preEvent && !all && !claimed && _lastFrameTick >= head.tick &&
            _lastFrameTick - head.tick < windowMilliseconds()) {
            break;  // an event may still claim it
        }
        // Out of the queue before it is handled: should the storage fail half-way, the entry
        // is not handled a second time (twice in the timeline) by the next frame.
        PreEventQueue::Entry entry = head;
        _queue.popHead();
        PagePosition indexed;
        if (!preEvent || claimed) index(entry.frame, entry.mode, entry.eventKey, entry.position, indexed);
        if (!isInPreEventTrack(entry)) continue;
        // A record the timeline left out is of no use in the pre-event track either.
        if (claimed && !indexed.isNull()) {
            _storage->keepPreEvent(entry.frame, entry.position);
        } else {
            _storage->dropPreEvent(entry.frame, entry.position);
        }
    }
}

}  // namespace vorlan

// The writer a producer of frames drives: bound to one open storage, it takes frames one at a
// time and has the storage append each accepted frame to the media track and index it in the
// timeline (and, for video, the recording table), in arrival order. It refuses frames once the
// storage has no room and then stays stopped, and it drops audio and data frames that do not
// follow recent video of their channel.
//
// Only continuous recording (mode 1) of video and audio is written: the pre-event, event,
// text-in and data tracks are not part of the storage yet, so frames in the pre-event and event
// modes, and text-in and data frames that would be written, are refused with a trace and
// without a write (the recorder does not stop for them).
//
// The storage is not owned and must outlive the binding (start until reset or destruction).
// The recorder listens to the storage so that a new format clears its stopped state. Used by one
// thread, the one that calls frameArrived; the storage serialises the writes.
#pragma once

#include <cstdint>
#include <map>

#include "vorlan/IStorageListener.h"

namespace vorlan {

class MediaElement;
class Storage;

class Recorder : public IStorageListener {
public:
    // The modes a frame arrives with.
    static constexpr int ModeContinuous = 1;
    static constexpr int ModeEvent = 2;
    static constexpr int ModePreEvent = 4;
    // Audio and data follow recent video while the video is fewer whole seconds old than this.
    static constexpr uint64_t MaxVideoGapSeconds = 2;

    Recorder() = default;
    // Unbinds from the storage (reset).
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Resets, then binds to `storage` (may be null: every frame is then refused) and listens to
    // it. `queueCapacity` sizes the pre-event queue, which only the pre-event mode would fill.
    void start(Storage* storage, unsigned queueCapacity, bool checkGap);
    // True when the frame was taken: written, or dropped by the gap check. False when it was
    // refused: no valid storage, an unsupported mode or media type, or no room (the recorder
    // then stops and refuses every later frame without writing). Exceptions of the storage
    // writes propagate. The frame's media ID becomes the one the storage gave it.
    bool frameArrived(MediaElement& frame, int mode, unsigned eventKey);
    // Forgets the video ticks and has the storage stop recording (the recording table's stop
    // entry). Only while a valid storage is bound.
    void stop();
    // Stops listening, forgets the storage and the video ticks.
    void reset();

    bool isStopped() const { return _stopped; }
    Storage* storage() const { return _storage; }

    // Storage listener: only a starting format matters. It clears the stopped state, since the
    // new format has room again.
    void usage(Storage&, uint32_t, uint32_t) override {}
    void formatStarted(Storage& storage) override;
    void formatEnded(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t) override {}

private:
    // Whether an audio or data frame follows recent video of its channel; traces the reason
    // when it does not.
    bool followsRecentVideo(const MediaElement& frame, uint64_t now) const;
    // The storage's media write, then its indexing.
    void writeDirect(MediaElement& frame);

    Storage* _storage = nullptr;
    unsigned _queueCapacity = 0;
    bool _checkGap = true;
    bool _stopped = false;
    uint64_t _lastFrameTick = 0;
    // channel mask -> tick of the last video frame written directly
    std::map<uint32_t, uint64_t> _videoTicks;
};

}  // namespace vorlan

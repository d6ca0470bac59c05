// The writer a producer of frames drives: bound to one open storage, it takes frames one at a
// time and has the storage append each accepted frame to its track and index it in the timeline
// (and, for video, the recording table), in arrival order. It refuses frames once the storage
// has no room and then stays stopped, and it drops audio and data frames that do not follow
// recent video of their channel.
//
// Frames arrive in one of three modes. Continuous recording (1) writes and indexes at once.
// Event recording (2) does the same and also completes pending events of the frame's channel
// (addPendingEvent). Pre-event recording (4) writes the frame to the pre-event track and holds it
// in a queue: an event armed within the pre-event window after it gets it indexed, otherwise it
// is dropped again. Frames of other modes that arrive while the queue holds frames wait behind
// them, so that the timeline stays in arrival order.
//
// The storage is not owned and must outlive the binding (start until reset or destruction).
// The recorder listens to the storage so that a new format clears its stopped state and its
// queue. Used by one thread, the one that calls frameArrived; pending events may be added and
// the window set from any thread, but not from a storage listener (the recorder holds its
// pending-event lock while the storage writes an event).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "vorlan/IStorageListener.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/tracks/PreEventQueue.h"

namespace vorlan {

class MediaElement;
class PagePosition;
class Storage;

class Recorder : public IStorageListener {
public:
    // The modes a frame arrives with.
    static constexpr int ModeContinuous = 1;
    static constexpr int ModeEvent = 2;
    static constexpr int ModePreEvent = 4;
    // Audio and data follow recent video while the video is fewer whole seconds old than this.
    static constexpr uint64_t MaxVideoGapSeconds = 2;

    // How often the recorded tracks are flushed while frames arrive.
    static constexpr uint64_t FlushIntervalMilliseconds = 1000;

    Recorder() = default;
    // Unbinds from the storage (reset).
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Resets, empties the pending events, then binds to `storage` (may be null: every frame is
    // then refused) and listens to it. `queueCapacity` sizes the pre-event queue.
    void start(Storage* storage, unsigned queueCapacity, bool checkGap);
    // True when the frame was taken: written, queued, or dropped by the gap check or because
    // the pre-event window is 0. False when it was refused: no valid storage, an unknown mode or
    // media type, or no room (the recorder then stops and refuses every later frame without writing).
    // Exceptions of the storage writes propagate, among them the refusal of a track the storage
    // does not have yet. The frame's media ID becomes the one the storage gave it.
    bool frameArrived(MediaElement& frame, int mode, unsigned eventKey);
    // Writes out what the queue holds (frames of the pre-event mode are dropped), forgets the
    // video ticks and has the storage stop recording (the recording table's stop entry). Only
    // while a valid storage is bound.
    void stop();
    // Forgets the queue, stops listening, forgets the storage and the video ticks.
    void reset();

    // An event that the next frames of its channel complete: a frame in the event mode with an
    // event key at least `eventKey` arms it, and the next video frame of that kind that is
    // indexed gives it its time, timeline position and media ID, and has it written.
    void addPendingEvent(const EventElement& event, unsigned eventKey);
    size_t pendingEventCount();
    // How far back, in seconds, an armed event claims frames of the pre-event mode. While it is
    // 0 such frames are ignored.
    void setPreEventWindow(unsigned seconds) { _preEventWindowSeconds.store(seconds); }
    unsigned preEventWindow() const { return _preEventWindowSeconds.load(); }

    bool isStopped() const { return _stopped; }
    Storage* storage() const { return _storage; }
    unsigned queuedFrames() const { return _queue.count(); }

    // Storage listener: only a starting format matters. It empties the queue without writing
    // and clears the stopped state, since the new format has room again.
    void usage(Storage&, uint32_t, uint32_t) override {}
    void formatStarted(Storage& storage) override;
    void formatEnded(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t) override {}

private:
    struct PendingEvent {
        EventElement event;
        unsigned key = 0;
        bool armed = false;
        uint64_t armedTick = 0;
    };

    // `target`: the mode the frame is recorded in (for audio and data, that of the video they
    // follow; 0 when they are dropped).
    void process(MediaElement& frame, int mode, int target, unsigned eventKey, uint64_t now);
    // Frames of this mode are taken without being recorded: dropped followers (0), and pre-event
    // frames while the window is 0.
    bool isIgnored(int mode) const;
    // Forgets the video ticks and has the storage write its stop entry.
    void endRecording();
    // The mode an audio or data frame is taken in (1 or 4), or 0 when it is dropped; traces the
    // reason for a drop.
    int modeOfFollower(const MediaElement& frame, uint64_t now) const;
    void armPendingEvents(unsigned eventKey, uint32_t channels, uint64_t now);
    // Writes the frame's record to its track (the pre-event track in the pre-event mode);
    // `at` receives the place.
    void writeRecord(MediaElement& frame, int mode, PagePosition& at);
    // Indexes a written record; a video frame in the event mode then completes the armed events.
    void index(MediaElement& frame, int mode, unsigned eventKey, const PagePosition& at,
               PagePosition& indexed);
    void writePendingEvents(const MediaElement& frame, unsigned eventKey, const PagePosition& indexed);
    // Handles queued frames from the oldest on; with `all` false it stops at a pre-event frame
    // that is still inside the window and unclaimed.
    void drainQueue(bool all);
    void noteVideo(const MediaElement& frame, int mode, uint64_t now);
    // Whether the entry's record lies in the pre-event track (text-in and data go to their own).
    static bool isInPreEventTrack(const PreEventQueue::Entry& entry);
    // Whether an armed event of the frame's channel claims a frame that arrived at `tick`: the
    // event was armed within the pre-event window after it.
    bool claimedByArmedEvent(const MediaElement& frame, uint64_t tick);
    uint64_t windowMilliseconds() const { return uint64_t{_preEventWindowSeconds.load()} * 1000; }

    Storage* _storage = nullptr;
    PreEventQueue _queue;
    std::atomic<unsigned> _preEventWindowSeconds{0};
    std::mutex _pendingMutex;
    std::list<PendingEvent> _pending;  // guarded by _pendingMutex
    bool _checkGap = true;
    bool _stopped = false;
    uint64_t _lastFrameTick = 0;
    uint64_t _lastFlushTick = 0;
    // channel mask -> tick of the last video frame, written directly or queued in mode 4
    std::map<uint32_t, uint64_t> _videoTicks;
    std::map<uint32_t, uint64_t> _preEventVideoTicks;
};

}  // namespace vorlan

// The time at which each picture of a run is stored: the picture's own presentation time in
// milliseconds since the run's first picture, so that fractional and variable frame rates play
// back as they were made. One clock per run, fed every decoded picture in display order.
//
// A picture without a time stamp is placed after the last picture that had one, at the stream's
// nominal rate, counted from that picture rather than added step by step, so no error piles up.
// The stored times always rise by at least 1 ms: a time stamp that repeats or steps back a little
// (damaged or reordered input) is stored 1 ms after the picture before it, and one that steps
// back by more than MaxBackStep (a stream restarting its clock, such as files joined end to end)
// is taken as a new start, one nominal frame after the picture before it.
#pragma once

#include <cstdint>
#include <optional>

namespace vorlan {

class FrameClock {
public:
    static constexpr uint64_t MaxBackStep = 1000;

    // `timeBase` is the unit of the time stamps (num/den seconds); `rate` the stream's nominal
    // frames per second (num/den). Values that are not positive stand for 1/1000 s and 25 fps.
    FrameClock(int timeBaseNum, int timeBaseDen, int rateNum, int rateDen);

    // The stored time of the next picture, whose presentation time stamp is `pts` (none when the
    // stream has none for it).
    uint64_t next(std::optional<int64_t> pts);

private:
    // The milliseconds that `frames` pictures last at the nominal rate, rounded.
    uint64_t framesToMilliseconds(int64_t frames) const;

    int64_t _timeBaseNum;
    int64_t _timeBaseDen;
    int64_t _rateNum;
    int64_t _rateDen;
    int64_t _pictures = 0;
    // The time stamp that maps to `_originTime`; none until a picture had one.
    std::optional<int64_t> _originPts;
    uint64_t _originTime = 0;
    // The picture counted from when a picture has no time stamp, and its stored time.
    int64_t _anchorPicture = 0;
    uint64_t _anchorTime = 0;
    std::optional<uint64_t> _last;
};

}  // namespace vorlan

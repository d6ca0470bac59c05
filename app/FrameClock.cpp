/*
 * Turns each picture's optional presentation time stamp into a strictly rising millisecond time,
 * using FFmpeg's round-to-nearest rescaling.
 */
#include "app/FrameClock.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vorlan {

namespace {

// Time stamps further apart than this (about 31,700 years) are damage, not time.
constexpr int64_t MaxMilliseconds = int64_t{1} << 50;

}  // namespace

// Each pair falls back as a whole when either term is not positive, so a rate of 0/30000 gives
// 25/1, not 25/30000.
FrameClock::FrameClock(int timeBaseNum, int timeBaseDen, int rateNum, int rateDen)
    : _timeBaseNum(timeBaseNum > 0 && timeBaseDen > 0 ? timeBaseNum : 1),
      _timeBaseDen(timeBaseNum > 0 && timeBaseDen > 0 ? timeBaseDen : 1000),
      _rateNum(rateNum > 0 && rateDen > 0 ? rateNum : 25),
      _rateDen(rateNum > 0 && rateDen > 0 ? rateDen : 1) {}

uint64_t FrameClock::framesToMilliseconds(int64_t frames) const {
    // Rounds frames × 1000 × rateDen / rateNum to nearest; at 30000/1001 fps, 3 frames give 100.1,
    // stored as 100.
    return static_cast<uint64_t>(av_rescale_rnd(frames, 1000 * _rateDen, _rateNum, AV_ROUND_NEAR_INF));
}

uint64_t FrameClock::next(std::optional<int64_t> pts) {
    // An untimed picture gets the anchor's time plus its distance in frames from the anchor.
    const uint64_t nominal = _anchorTime + framesToMilliseconds(_pictures - _anchorPicture);
    ++_pictures;
    uint64_t time = nominal;
    if (pts) {
        if (!_originPts) {
            // The first timed picture fixes the origin at its nominal time, and later stamps count
            // from there.
            _originPts = *pts;
            _originTime = nominal;
        }
        // The difference is taken before the unit changes, so each picture is rounded once.
        int64_t since = 0;
        const bool overflows = __builtin_sub_overflow(*pts, *_originPts, &since);
        const int64_t milliseconds =
            overflows ? 0 : av_rescale_rnd(since, 1000 * _timeBaseNum, _timeBaseDen, AV_ROUND_NEAR_INF);
        if (overflows || milliseconds <= -MaxMilliseconds || milliseconds >= MaxMilliseconds) {
            // A difference that overflows or is implausibly large is treated as no stamp, so the
            // picture keeps its nominal time.
            pts.reset();
        } else {
            const int64_t stamped = static_cast<int64_t>(_originTime) + milliseconds;
            // A step back of more than MaxBackStep ms restarts the origin one nominal frame after
            // the last stored time.
            if (_last && stamped + static_cast<int64_t>(MaxBackStep) < static_cast<int64_t>(*_last)) {
                _originPts = *pts;
                _originTime = *_last + framesToMilliseconds(1);
                time = _originTime;
            } else {
                time = stamped < 0 ? 0 : static_cast<uint64_t>(stamped);
            }
        }
    }
    // Keeps the 1 ms minimum rise: last 40 and time 40 give 41.
    if (_last && time <= *_last) time = *_last + 1;
    _last = time;
    if (pts) {
        // Only a usable stamp moves the anchor.
        _anchorPicture = _pictures - 1;
        _anchorTime = time;
    }
    return time;
}

}  // namespace vorlan

// The numbers the converter posts to its watcher. The failure codes double as message numbers:
// the message carries its own code again in lParam, so a receiver that only looks at lParam can
// still tell them apart.
#pragma once

#include <cstdint>

namespace vorlan {

class ConverterMessage {
public:
    static constexpr uint32_t Preview = 2025;          // every 15th frame: the output picture is fresh
    static constexpr uint32_t Duration = 2027;         // wParam minutes, lParam seconds
    static constexpr uint32_t Progress = 2028;         // wParam percent
    static constexpr uint32_t RunEnded = 2029;         // the last message of every run
    static constexpr uint32_t RemovingStarted = 2031;  // a previous output file is being deleted
    static constexpr uint32_t RemovingEnded = 2032;    // ... and is gone (or could not be deleted)

    static constexpr uint32_t CodecNotFound = 3025;
    static constexpr uint32_t CodecNotOpened = 3026;
    static constexpr uint32_t CodecAllocationFailed = 3027;
    static constexpr uint32_t FileOpenError = 3125;
    static constexpr uint32_t FileWriteError = 3126;
    static constexpr uint32_t FileNumberLimit = 3127;
    static constexpr uint32_t DeviceRemoved = 3128;
    static constexpr uint32_t StreamInfoNotFound = 3225;
    static constexpr uint32_t NoVideoStream = 3226;
    static constexpr uint32_t FrameAllocationFailed = 3325;
    static constexpr uint32_t FrameSizeError = 3326;
    static constexpr uint32_t EncodedFrameTooBig = 3425;
    static constexpr uint32_t FrameRateError = 3525;

    static bool isError(uint32_t message) { return message >= 3000; }
};

}  // namespace vorlan

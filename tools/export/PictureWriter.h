// Decodes a group of H.264 frames from its key frame and writes the last picture as a PNG file
// (FFmpeg's decoder, scaler and PNG encoder). Holds nothing between calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/export/ExportFailure.h"
#include "tools/export/FFmpegHandles.h"
#include "tools/export/FrameSource.h"

namespace vorlan::tools {

class PictureWriter {
public:
    // `group` starts at a key frame; failures to decode name `input`, failures to write `output`.
    static std::optional<ExportFailure> write(const std::vector<ExportedFrame>& group,
                                              const std::string& input, const std::string& output);

private:
    static std::optional<ExportFailure> decode(const std::vector<ExportedFrame>& group,
                                               const std::string& input, FrameHandle& picture);
    static std::optional<ExportFailure> writePng(const AVFrame& picture, const std::string& output);
};

}  // namespace vorlan::tools

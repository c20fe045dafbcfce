// Audio and video conversion through ffmpeg: the argument list for each
// target and the runner that the image converter shares.
#pragma once

#include "base/error.h"

#include <string>
#include <vector>

namespace converter {

// Converts the audio or video file `input` to `target` at `output` through ffmpeg.
Status convertMedia(const std::string& input, const std::string& output, const std::string& target);

// "-y", "-i", input, the target's options, output. The target is compared
// exactly. A relative path that ffmpeg would read as an option or a protocol
// ("-y.mp4", "concat:a|b.mp4") is passed as "./" + path; others unchanged.
std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target);

// Runs ffmpeg with `args`; when no ffmpeg is available fails with
// "ffmpeg is required for TARGET conversion — run `quarvel --install-ffmpeg` to install it".
Status mediaConvert(const std::string& input, const std::string& output, const std::string& target,
                    const std::vector<std::string>& args);

}  // namespace converter

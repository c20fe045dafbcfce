// Audio and video conversion through ffmpeg: the argument list for each
// target and the runner that the image converter shares.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "ffmpeg/ffmpeg.h"

#include <string>
#include <vector>

namespace converter {

// Converts the audio or video file `job.input` to `job.target` at
// `job.output` through ffmpeg. With `job.progress`, the fraction done is
// reported as ffmpeg goes (when ffprobe tells the input's duration).
Status convertMedia(const Conversion& job);

// "-hide_banner", "-nostdin", "-loglevel", "level+warning", "-y", "-i",
// input, "-vn" for an audio target of a video source, the target's options,
// output. The target is compared exactly. A relative path that ffmpeg would
// read as an option or a protocol ("-y.mp4", "concat:a|b.mp4") is passed as
// "./" + path; others unchanged.
std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target);

// True when converting `input` to `target` leaves a cover picture out: a
// sound-only target that holds none (wav, ogg, aac, opus) from a source
// that is not a video.
bool dropsCover(const std::string& input, const std::string& target);

// Runs ffmpeg with `args`, the argument that names `output` replaced by a
// temporary name beside it; the output takes its name only when ffmpeg
// succeeded, and a failure leaves what stood there before. A run that could
// not write its output fails with "writing output: REASON". When no ffmpeg
// is available, fails with
// "ffmpeg is required for TARGET conversion — run `quarvel --install-ffmpeg` to install it".
Status mediaConvert(const std::string& input, const std::string& output, const std::string& target,
                    const std::vector<std::string>& args, const ffmpeg::Progress& progress = {});

}  // namespace converter

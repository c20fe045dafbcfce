// Audio and video conversion through ffmpeg: one table of the family's
// formats (what each holds as a source, ffmpeg's options for it as a
// target), the argument list it gives and the runner.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "ffmpeg/ffmpeg.h"

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace converter {

// Converts the audio or video file `job.input` to `job.target` at
// `job.output` through ffmpeg. With `job.progress`, the fraction done is
// reported as ffmpeg goes (when ffprobe tells the input's duration).
Status convertMedia(const Conversion& job);

// The family's format table (audio and video alike) as the catalogue check sees it.
FamilyFormats mediaFamilyFormats();

// True when the family reads files with the lower-case extension `ext`:
// their conversions run ffmpeg, which uses several processors.
bool convertsThroughFFmpeg(std::string_view ext);

// "-hide_banner", "-nostdin", "-loglevel", "level+warning", "-y", "-i",
// input, "-vn" for a sound-only target of a source with a picture, the
// target's options (none for a target without a row), output. The target
// is looked up exactly. A relative path that ffmpeg would
// read as an option or a protocol ("-y.mp4", "concat:a|b.mp4") is passed as
// "./" + path; others unchanged.
// With settings: --quality N puts the target's options at N by the quality
// table; --strip adds "-map_metadata", "-1", "-map_chapters", "-1" before the output.
std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target,
                                         const Settings& settings = {});

// The quality table's row for `target`: its default N and its options at
// `quality`; none for a target without a quality.
std::optional<std::pair<int, std::vector<std::string>>> qualityTableRow(std::string_view target, int quality);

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
// ffmpeg reads `standardInput` (a descriptor of ours) as its standard input when it is not negative.
Status mediaConvert(const std::string& input, const std::string& output, const std::string& target,
                    const std::vector<std::string>& args, const ffmpeg::Progress& progress = {},
                    int standardInput = -1);

// Encodes the animated PNG on descriptor `frames` (read from where it
// stands) as the video job.target ("mp4", "webm": a target of the table
// that holds a picture) at job.output, with the table's options for the
// target (at --quality N, with --strip's) and 4:2:0 chroma: a frame every
// `tickMs` milliseconds, each picture repeated for as long as its delay,
// `durationMs` in all (the animated PNG may run past it: a last picture
// after the end gives the one before it its whole time). Fails as
// mediaConvert does.
Status convertFramesToVideo(int frames, uint32_t tickMs, uint64_t durationMs, const Conversion& job);

}  // namespace converter

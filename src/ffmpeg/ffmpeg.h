// Finding and running ffmpeg. A copy installed in the private cache folder
// (~/.quarvel/bin/ffmpeg) wins over one on the search path; nothing is
// remembered between calls, so every call looks again.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ffmpeg {

// The cache folder: $HOME/.quarvel/bin (not created here). Fails with
// "$HOME is not defined" when the home directory is unknown.
Expected<std::string> cacheDir();

// The cached executable: cacheDir()/ffmpeg.
Expected<std::string> BinaryPath();

// The ffmpeg to run: the cached one when anything exists at its path, else
// the first "ffmpeg" on the search path, else the error
// "ffmpeg not found — run `quarvel --install-ffmpeg` or install it manually".
Expected<std::string> Resolve();

// True when Resolve() succeeds.
bool IsAvailable();

// How far a run has got, from 0 to 1; called on the thread that runs ffmpeg.
using Progress = std::function<void(double fraction)>;

// Runs the resolved ffmpeg with `args` (program name not included), standard
// input from /dev/null (or `input`), and waits for it. On failure the error reads
// "ffmpeg error: CAUSE" with the run's error attached as its cause, followed
// by failureLines of what ffmpeg printed; Resolve's error comes back unchanged.
// With `progress` and a known `durationSeconds`, ffmpeg writes its progress
// reports to a pipe of their own ("-progress pipe:3") and `progress` hears
// out_time against the duration.
// With `input` not negative, ffmpeg's standard input is that descriptor of ours.
Status Run(const std::vector<std::string>& args, const Progress& progress = {}, double durationSeconds = 0,
           int input = -1);

// What of ffmpeg's output explains a failure, one line feed before each line:
// the lines marked "[error]" or "[fatal]" (by "-loglevel level+..."), else the
// last 10 lines; memory addresses (" @ 0x55d0...") are taken out so that the
// text is the same from run to run. Empty when there is no output.
std::string failureLines(std::string_view output);

// The fraction done that one "-progress" line reports ("out_time_us=...",
// "progress=end") for a run of `durationSeconds`; negative for other lines.
double progressOf(std::string_view line, double durationSeconds);

// The duration of a media file in seconds as ffprobe (the one beside the
// resolved ffmpeg, else the search path's) reports it; 0 when unknown.
double probeDuration(const std::string& input);

// True when ffprobe finds an attached picture (a cover) among `input`'s
// streams; false when it finds none or cannot tell.
bool probeAttachedPicture(const std::string& input);

}  // namespace ffmpeg

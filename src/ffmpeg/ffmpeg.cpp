/*
 * Decides which ffmpeg and ffprobe to start, runs them, and turns their text output into
 * fractions, numbers and error messages. Run and findProbe both start from Resolve, so ffprobe is
 * taken from the same folder as ffmpeg where possible. During a run, report lines pass through
 * progressOf; after a failure, the messages pass through failureLines. The probe functions return
 * no errors: a missing ffprobe or a failed run reads as 0 or false.
 */
#include "ffmpeg/ffmpeg.h"

#include "base/files.h"
#include "base/paths.h"
#include "process/path_argument.h"
#include "process/process.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

#include <cstdlib>

namespace ffmpeg {

Expected<std::string> cacheDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error("$HOME is not defined");
  return paths::joinPath(paths::joinPath(home, ".quarvel"), "bin");
}

Expected<std::string> BinaryPath() {
  Expected<std::string> dir = cacheDir();
  if (!dir) return std::move(dir).error();
  return paths::joinPath(*dir, "ffmpeg");
}

Expected<std::string> Resolve() {
  // Without $HOME, BinaryPath fails and the search path is tried instead, so that error does not
  // surface here.
  if (Expected<std::string> cached = BinaryPath(); cached && files::exists(*cached)) return *cached;
  if (Expected<std::string> found = process::lookPath("ffmpeg"); found) return *found;
  return Error(ErrorKind::kMissingProgram, "ffmpeg not found — run `quarvel --install-ffmpeg` or install it manually");
}

bool IsAvailable() { return Resolve().has_value(); }

std::string failureLines(std::string_view output) {
  std::vector<std::string> all, marked;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string line(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "[mp3 @ 0x55d0c1e4a8c0] ..." reads "[mp3] ...".
    for (size_t at; (at = line.find(" @ 0x")) != std::string::npos;) {
      // 5 is the length of " @ 0x". In "[mp3 @ 0x55d0c1e4a8c0]" `at` is 4, `end` runs from 9 to
      // 21, and 17 characters go. The loop repeats for further addresses in the line.
      size_t end = at + 5;
      while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
      line.erase(at, end - at);
    }
    // Blank lines are dropped here so they do not use up places among the last 10.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line.find("[error]") != std::string::npos || line.find("[fatal]") != std::string::npos) marked.push_back(line);
    all.push_back(std::move(line));
  }
  const std::vector<std::string>& chosen = marked.empty() ? all : marked;
  std::string text;
  // Only unmarked output is cut: of 14 plain lines the loop starts at index 4, while 14 marked
  // lines are all shown.
  for (size_t i = chosen.size() > 10 && marked.empty() ? chosen.size() - 10 : 0; i < chosen.size(); ++i)
    text += "\n" + chosen[i];
  return text;
}

double progressOf(std::string_view line, double durationSeconds) {
  // Stands before the duration check, so the end reads as 1 even when the duration is unknown.
  if (line == "progress=end") return 1;
  constexpr std::string_view key = "out_time_us=";
  if (!line.starts_with(key) || durationSeconds <= 0) return -1;
  line.remove_prefix(key.size());
  int64_t us = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), us);
  // The whole value must be a number, so "out_time_us=N/A" gives -1 rather than a false 0.
  if (ec != std::errc() || end != line.data() + line.size() || us < 0) return -1;
  // 15000000 µs of 60 s gives 0.25. Output can run past the stated duration, hence the cap at 1.
  return std::min(1.0, static_cast<double>(us) / 1e6 / durationSeconds);
}

namespace {

// ffprobe beside the ffmpeg in use, else on the search path; empty when none.
std::string findProbe() {
  Expected<std::string> ffmpegPath = Resolve();
  if (ffmpegPath) {
    std::string beside = paths::joinPath(paths::dirPath(*ffmpegPath), "ffprobe");
    if (process::lookPath(beside)) return beside;
  }
  Expected<std::string> found = process::lookPath("ffprobe");
  return found ? *found : std::string();
}

}  // namespace

bool probeAttachedPicture(const std::string& input) {
  const std::string probe = findProbe();
  if (probe.empty()) return false;
  process::Result r = process::run(process::Command{
      probe, {"-v", "error", "-select_streams", "v", "-show_entries", "stream_disposition=attached_pic", "-of",
              "default=noprint_wrappers=1:nokey=1", process::pathArgument(input)}});
  // Keys and wrappers are switched off, so the output is one 0 or 1 per video stream; "0" followed
  // by "1" means the second is a cover.
  return r.status && r.output.find('1') != std::string::npos;
}

double probeDuration(const std::string& input) {
  const std::string probe = findProbe();
  if (probe.empty()) return 0;
  process::Result r = process::run(process::Command{
      probe, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
              process::pathArgument(input)}});
  if (!r.status) return 0;
  // strtod ignores the trailing line feed and gives 0 for "N/A". It also accepts "inf" and "nan",
  // which the next line turns into 0.
  double seconds = std::strtod(r.output.c_str(), nullptr);
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

Status Run(const std::vector<std::string>& args, const Progress& progress, double durationSeconds, int input) {
  Expected<std::string> path = Resolve();
  if (!path) return std::move(path).error();
  process::Command command{*path, args};
  command.input = input;
  if (progress && durationSeconds > 0) {
    // Put in front because ffmpeg ties options to the file that follows them, and the caller's
    // arguments may end with the output file.
    command.args.insert(command.args.begin(), {"-progress", "pipe:3", "-nostats"});
    command.onReportLine = [&](std::string_view line) {
      if (double f = progressOf(line, durationSeconds); f >= 0) progress(f);
    };
  }
  process::Result result = process::run(command);
  if (result.status) return {};
  Error cause = std::move(result.status).error();
  // The text is built before `cause` is moved into the new error.
  std::string text = fmt::format("ffmpeg error: {}{}", cause.text(), failureLines(result.messages()));
  return Error(std::move(text), std::move(cause));
}

}  // namespace ffmpeg

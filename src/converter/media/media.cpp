#include "converter/media/media.h"

#include "base/output_file.h"
#include "base/paths.h"
#include "ffmpeg/ffmpeg.h"
#include "process/path_argument.h"
#include "process/process.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace converter {

namespace {

// What a format holds as a source of this family.
enum class Holds : uint8_t {
  kNothing,  // not read here
  kSound,
  kPicture,  // a picture, usually with sound
};

// One format of the family: what it holds as a source and, as a target,
// ffmpeg's options for it.
// The options of a target at --quality N (1 to 100, higher is better), in
// ffmpeg's own scale for the target's codec.
using QualityOptions = std::vector<std::string> (*)(int quality);

// a / b rounded to the nearest whole number, for a, b >= 0.
int roundDiv(int a, int b) { return (2 * a + b) / (2 * b); }

// The quality table (the README prints it): each target's default N maps
// exactly onto the options it is written with when --quality is not given.
std::vector<std::string> x264At(int n) {
  return {"-codec:v", "libx264", "-preset", "medium", "-crf", std::to_string(roundDiv((100 - n) * 51, 100)),
          "-codec:a", "aac", "-b:a", "192k"};
}
std::vector<std::string> vp9At(int n) {
  return {"-codec:v", "libvpx-vp9", "-crf", std::to_string(roundDiv((100 - n) * 63, 100)), "-b:v", "0", "-codec:a",
          "libvorbis"};
}
std::vector<std::string> mpeg4At(int n) {
  return {"-codec:v", "mpeg4", "-q:v", std::to_string(1 + roundDiv((100 - n) * 30, 100)), "-codec:a", "libmp3lame",
          "-q:a", "4"};
}
std::vector<std::string> mp3At(int n) { return {"-codec:a", "libmp3lame", "-q:a", std::to_string(roundDiv((100 - n) * 9, 100))}; }
std::vector<std::string> aacAt(int n) { return {"-codec:a", "aac", "-b:a", std::to_string(roundDiv(n * 256, 100)) + "k"}; }
std::vector<std::string> vorbisAt(int n) { return {"-codec:a", "libvorbis", "-q:a", std::to_string(roundDiv(n, 10))}; }
std::vector<std::string> opusAt(int n) { return {"-codec:a", "libopus", "-b:a", std::to_string(roundDiv(n * 256, 100)) + "k"}; }

constexpr std::string_view kQualityAndStrip[] = {"quality", "strip"};
constexpr std::string_view kQualityStripAndResize[] = {"quality", "strip", "resize"};
constexpr std::string_view kStrip[] = {"strip"};
constexpr std::string_view kStripAndResize[] = {"strip", "resize"};

// ffmpeg's scale filter for --resize's geometry, in its expressions over the
// input's size (iw, ih): the size the image family gives (fit inside and
// never enlarge, exactly, or by a percentage), each side brought down to an
// even number of at least 2, as 4:2:0 video needs. An exact size also sets
// square pixels, so that players show that size.
std::string scaleFilter(const Geometry& g) {
  auto even = [](const std::string& x) { return fmt::format("max(2,trunc(({})/2)*2)", x); };
  auto both = [](const std::string& w, const std::string& h) { return fmt::format("scale=w='{}':h='{}'", w, h); };
  switch (g.kind) {
    case Geometry::Kind::kWidth: {
      const std::string s = fmt::format("min({},iw)", g.width);
      return both(even(s), even(fmt::format("ih*{}/iw", s)));
    }
    case Geometry::Kind::kHeight: {
      const std::string s = fmt::format("min({},ih)", g.height);
      return both(even(fmt::format("iw*{}/ih", s)), even(s));
    }
    case Geometry::Kind::kBox: {
      const std::string s = fmt::format("min(1,min({}/iw,{}/ih))", g.width, g.height);
      return both(even("iw*" + s), even("ih*" + s));
    }
    case Geometry::Kind::kExact:
      return fmt::format("scale=w={}:h={},setsar=1", std::max<uint32_t>(2, g.width / 2 * 2), std::max<uint32_t>(2, g.height / 2 * 2));
    case Geometry::Kind::kPercent:
      return both(even(fmt::format("iw*{}/100", g.percent)), even(fmt::format("ih*{}/100", g.percent)));
  }
  return {};
}

struct MediaFormat {
  // The extensions and target names it answers to, in lower case; formats
  // that share every column share a row.
  std::array<std::string_view, 3> names;
  Holds source;
  bool target;       // written by this family
  bool soundOnly;    // as a target it holds sound only: a video source gives up its picture (-vn)
  Needs needs;       // ffmpeg streams every target
  AcceptedSettings settings;
  std::initializer_list<std::string_view> options;
  QualityOptions quality = nullptr;  // the options at --quality N
  int defaultQuality = 0;            // the N that gives `options`
  bool cover = false;                // as a sound-only target it holds a cover picture
};

constexpr Needs kRows = Needs::kRows;
constexpr Holds kNothing = Holds::kNothing, kSound = Holds::kSound, kPicture = Holds::kPicture;

const MediaFormat kFormats[] = {
    {{"mp4", "mkv", "mov"}, kPicture, true, false, kRows, kQualityStripAndResize,
     {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}, x264At, 55},
    {{"webm"}, kPicture, true, false, kRows, kQualityStripAndResize,
     {"-codec:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-codec:a", "libvorbis"}, vp9At, 52},
    {{"avi"}, kPicture, true, false, kRows, kQualityStripAndResize,
     {"-codec:v", "mpeg4", "-q:v", "5", "-codec:a", "libmp3lame", "-q:a", "4"}, mpeg4At, 87},
    {{"flv"}, kPicture, false, false, kRows, {}, {}},
    {{"wmv"}, kPicture, false, false, kRows, {}, {}},
    {{"m4v"}, kPicture, false, false, kRows, {}, {}},
    // ffmpeg's own GIF encoder; the image family reads GIF sources.
    {{"gif"}, kNothing, true, false, kRows, kStripAndResize, {}},
    {{"mp3"}, kSound, true, true, kRows, kQualityAndStrip, {"-codec:a", "libmp3lame", "-q:a", "2"}, mp3At, 78, true},
    {{"aac"}, kSound, true, true, kRows, kQualityAndStrip, {"-codec:a", "aac", "-b:a", "192k"}, aacAt, 75},
    {{"m4a"}, kSound, true, true, kRows, kQualityAndStrip, {"-codec:a", "aac", "-b:a", "192k"}, aacAt, 75, true},
    {{"ogg"}, kSound, true, true, kRows, kQualityAndStrip, {"-codec:a", "libvorbis", "-q:a", "6"}, vorbisAt, 60},
    {{"wav"}, kSound, true, true, kRows, kStrip, {"-codec:a", "pcm_s16le"}},
    {{"flac"}, kSound, true, true, kRows, kStrip, {"-codec:a", "flac"}, nullptr, 0, true},
    {{"opus"}, kSound, true, true, kRows, kQualityAndStrip, {"-codec:a", "libopus", "-b:a", "128k"}, opusAt, 50},
    {{"wma"}, kSound, false, false, kRows, {}, {}},
};

const MediaFormat* formatNamed(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const MediaFormat& f : kFormats)
    for (std::string_view n : f.names)
      if (n == name) return &f;
  return nullptr;
}

const MediaFormat* sourceRow(std::string_view ext) {
  const MediaFormat* f = formatNamed(ext);
  return f && f->source != kNothing ? f : nullptr;
}

const MediaFormat* targetRow(std::string_view target) {
  const MediaFormat* f = formatNamed(target);
  return f && f->target ? f : nullptr;
}

// The sound-only targets that hold a cover picture (an attached picture of
// the source is copied there as one); the others hold none.
bool holdsCover(std::string_view target) {
  const MediaFormat* to = targetRow(target);
  return to && to->cover;
}

bool isPictureSource(const std::string& input) {
  const MediaFormat* from = sourceRow(paths::extensionOf(input));
  return from && from->source == kPicture;
}

// The target's options (at --quality N where it has a quality), then --strip's.
// A target without a row gets ffmpeg's own choices for its container.
void appendTargetOptions(std::vector<std::string>& args, const MediaFormat* to, const Settings& settings) {
  if (to && to->quality && settings.quality) {
    for (std::string& option : to->quality(*settings.quality)) args.push_back(std::move(option));
  } else if (to) {
    for (std::string_view option : to->options) args.emplace_back(option);
  }
  // --strip: none of the input's tags and chapters.
  if (settings.strip.value_or(false))
    for (const char* option : {"-map_metadata", "-1", "-map_chapters", "-1"}) args.emplace_back(option);
}

}  // namespace

bool dropsCover(const std::string& input, const std::string& target) {
  const MediaFormat* to = targetRow(target);
  return to && to->soundOnly && !holdsCover(target) && !isPictureSource(input);
}

std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target,
                                         const Settings& settings) {
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "level+warning",
                                "-y",           "-i",       process::pathArgument(input)};
  const MediaFormat* to = targetRow(target);
  // A sound-only target never gains a video stream: a video source gives
  // its picture up, and another source's cover picture is copied as the
  // target's cover where it holds one, else left out (ffmpeg would make a
  // video stream of it: H.264 in m4a, which fails, or Theora in ogg).
  if (to && to->soundOnly) {
    if (isPictureSource(input) || !holdsCover(target)) {
      args.emplace_back("-vn");
    } else {
      for (const char* option : {"-codec:v", "copy", "-disposition:v", "attached_pic"}) args.emplace_back(option);
    }
  }
  appendTargetOptions(args, to, settings);
  // --resize: the picture scaled (sound-only targets have none).
  if (settings.resize && to && !to->soundOnly) {
    args.emplace_back("-vf");
    args.push_back(scaleFilter(*settings.resize));
  }
  args.push_back(process::pathArgument(output));
  return args;
}

Status convertFramesToVideo(int frames, uint32_t tickMs, uint64_t durationMs, const Conversion& job) {
  const MediaFormat* to = targetRow(job.target);
  if (!to || to->source != kPicture) return kindError(ErrorKind::kUnsupported, "unsupported video target format: {}", job.target);
  if (tickMs == 0 || durationMs == 0) return Error("video: no frame shows for any time");
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "level+warning", "-y", "-f", "apng", "-i", "/dev/stdin"};
  appendTargetOptions(args, to, job.settings);
  // 4:2:0, which every player plays (from RGB, ffmpeg would choose 4:4:4);
  // frames at a constant rate of one a tick, repeated for as long as each
  // shows, up to the end (the muxers give a last frame of its own time none).
  const std::vector<std::string> timing{"-pix_fmt", "yuv420p", "-fps_mode", "cfr", "-r", fmt::format("1000/{}", tickMs), "-t",
                                        fmt::format("{}.{:03}", durationMs / 1000, durationMs % 1000)};
  args.insert(args.end(), timing.begin(), timing.end());
  args.push_back(process::pathArgument(job.output));
  return mediaConvert(job.input, job.output, job.target, args, {}, frames);
}

Status mediaConvert(const std::string& input, const std::string& output, const std::string& target,
                    const std::vector<std::string>& args, const ffmpeg::Progress& progress, int standardInput) {
  if (!ffmpeg::IsAvailable()) {
    return kindError(ErrorKind::kMissingProgram, "ffmpeg is required for {} conversion — run `quarvel --install-ffmpeg` to install it", target);
  }
  // ffmpeg writes a temporary name beside the output (with the output's
  // extension, which picks the muxer); the output takes its name only once
  // ffmpeg has succeeded.
  Expected<files::OutputFile> file = files::OutputFile::create(output, 0666);
  if (!file) return wrapError("creating output", std::move(file).error());
  QV_TRY(file->closeDescriptor());
  std::vector<std::string> redirected = args;
  const std::string outputArg = process::pathArgument(output);
  for (auto it = redirected.rbegin(); it != redirected.rend(); ++it) {
    if (*it == outputArg) {
      *it = process::pathArgument(file->tempPath());
      break;
    }
  }
  Status ran = ffmpeg::Run(redirected, progress, progress ? ffmpeg::probeDuration(input) : 0, standardInput);
  if (!ran) {
    if (int err = process::outputWriteFailure(ran.error().text()); err != 0) return files::writeError(err);
    return ran;
  }
  return file->commit();
}

std::optional<std::pair<int, std::vector<std::string>>> qualityTableRow(std::string_view target, int quality) {
  const MediaFormat* to = targetRow(target);
  if (!to || !to->quality) return std::nullopt;
  return std::pair{to->defaultQuality, to->quality(quality)};
}

FamilyFormats mediaFamilyFormats() {
  FamilyFormats formats;
  for (const MediaFormat& f : kFormats) {
    std::vector<std::string_view> names;
    for (std::string_view name : f.names)
      if (!name.empty()) names.push_back(name);
    if (f.source != kNothing) formats.readers.push_back(names);
    if (f.target) formats.writers.push_back(names);
  }
  // A source with a picture goes to every target, one of sound only to the sound-only targets.
  formats.resolves = [](std::string_view ext, std::string_view target) {
    const MediaFormat* from = sourceRow(ext);
    const MediaFormat* to = targetRow(target);
    return from && to && (from->source == kPicture || to->soundOnly);
  };
  formats.accepts = [](std::string_view, std::string_view target, std::string_view setting) {
    const MediaFormat* to = targetRow(target);
    if (!to) return false;
    for (std::string_view name : to->settings)
      if (name == setting) return true;
    return false;
  };
  return formats;
}

bool convertsThroughFFmpeg(std::string_view ext) { return sourceRow(ext) != nullptr; }

Status convertMedia(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &target = job.target;
  const Progress& progress = job.progress;

  Status converted = mediaConvert(input, output, target, buildFFmpegArgs(input, output, target, job.settings), progress);
  if (converted && dropsCover(input, target) && ffmpeg::probeAttachedPicture(input)) {
    std::string upper = target;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    job.warn(fmt::format("cover picture left out: {} holds none", upper));
  }
  return converted;
}

}  // namespace converter

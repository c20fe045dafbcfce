#include "converter/media/media.h"

#include "base/output_file.h"
#include "base/paths.h"
#include "ffmpeg/ffmpeg.h"
#include "process/path_argument.h"
#include "process/process.h"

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
};

constexpr Needs kRows = Needs::kRows;
constexpr Holds kNothing = Holds::kNothing, kSound = Holds::kSound, kPicture = Holds::kPicture;

const MediaFormat kFormats[] = {
    {{"mp4", "mkv", "mov"}, kPicture, true, false, kRows, {},
     {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}},
    {{"webm"}, kPicture, true, false, kRows, {}, {"-codec:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-codec:a", "libvorbis"}},
    {{"avi"}, kPicture, true, false, kRows, {}, {"-codec:v", "mpeg4", "-q:v", "5", "-codec:a", "libmp3lame", "-q:a", "4"}},
    {{"flv"}, kPicture, false, false, kRows, {}, {}},
    {{"wmv"}, kPicture, false, false, kRows, {}, {}},
    {{"m4v"}, kPicture, false, false, kRows, {}, {}},
    // ffmpeg's own GIF encoder; the image family reads GIF sources.
    {{"gif"}, kNothing, true, false, kRows, {}, {}},
    {{"mp3"}, kSound, true, true, kRows, {}, {"-codec:a", "libmp3lame", "-q:a", "2"}},
    {{"aac", "m4a"}, kSound, true, true, kRows, {}, {"-codec:a", "aac", "-b:a", "192k"}},
    {{"ogg"}, kSound, true, true, kRows, {}, {"-codec:a", "libvorbis", "-q:a", "6"}},
    {{"wav"}, kSound, true, true, kRows, {}, {"-codec:a", "pcm_s16le"}},
    {{"flac"}, kSound, true, true, kRows, {}, {"-codec:a", "flac"}},
    {{"opus"}, kSound, true, true, kRows, {}, {"-codec:a", "libopus", "-b:a", "128k"}},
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
bool holdsCover(std::string_view target) { return target == "mp3" || target == "m4a" || target == "flac"; }

bool isPictureSource(const std::string& input) {
  const MediaFormat* from = sourceRow(paths::extensionOf(input));
  return from && from->source == kPicture;
}

}  // namespace

bool dropsCover(const std::string& input, const std::string& target) {
  const MediaFormat* to = targetRow(target);
  return to && to->soundOnly && !holdsCover(target) && !isPictureSource(input);
}

std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target) {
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
  // A target without a row gets ffmpeg's own choices for its container.
  if (to)
    for (std::string_view option : to->options) args.emplace_back(option);
  args.push_back(process::pathArgument(output));
  return args;
}

Status mediaConvert(const std::string& input, const std::string& output, const std::string& target,
                    const std::vector<std::string>& args, const ffmpeg::Progress& progress) {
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
  Status ran = ffmpeg::Run(redirected, progress, progress ? ffmpeg::probeDuration(input) : 0);
  if (!ran) {
    if (int err = process::outputWriteFailure(ran.error().text()); err != 0) return files::writeError(err);
    return ran;
  }
  return file->commit();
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
  return formats;
}

bool convertsThroughFFmpeg(std::string_view ext) { return sourceRow(ext) != nullptr; }

Status convertMedia(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &target = job.target;
  const Progress& progress = job.progress;

  Status converted = mediaConvert(input, output, target, buildFFmpegArgs(input, output, target), progress);
  if (converted && dropsCover(input, target) && ffmpeg::probeAttachedPicture(input)) {
    std::string upper = target;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    job.warn(fmt::format("cover picture left out: {} holds none", upper));
  }
  return converted;
}

}  // namespace converter

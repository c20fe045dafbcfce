#include "converter/media/media.h"

#include "base/output_file.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "ffmpeg/ffmpeg.h"
#include "process/path_argument.h"
#include "process/process.h"

#include <algorithm>
#include <initializer_list>
#include <cctype>
#include <iterator>
#include <span>
#include <string_view>

namespace converter {

namespace {

struct TargetOptions {
  std::initializer_list<std::string_view> targets;
  std::initializer_list<std::string_view> options;
};

const TargetOptions kTargetOptions[] = {
    {{"mp4", "mkv", "mov"}, {"-codec:v", "libx264", "-preset", "medium", "-crf", "23", "-codec:a", "aac", "-b:a", "192k"}},
    {{"webm"}, {"-codec:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-codec:a", "libvorbis"}},
    {{"avi"}, {"-codec:v", "mpeg4", "-q:v", "5", "-codec:a", "libmp3lame", "-q:a", "4"}},
    {{"mp3"}, {"-codec:a", "libmp3lame", "-q:a", "2"}},
    {{"aac", "m4a"}, {"-codec:a", "aac", "-b:a", "192k"}},
    {{"ogg"}, {"-codec:a", "libvorbis", "-q:a", "6"}},
    {{"wav"}, {"-codec:a", "pcm_s16le"}},
    {{"flac"}, {"-codec:a", "flac"}},
    {{"opus"}, {"-codec:a", "libopus", "-b:a", "128k"}},
};

// The targets that hold sound only: from a video source the picture is dropped.
constexpr std::string_view kAudioTargets[] = {"mp3", "wav", "ogg", "aac", "flac", "m4a", "opus"};

// The sound-only targets that hold a cover picture (an attached picture of
// the source is copied there as one); the others hold none.
constexpr std::string_view kCoverTargets[] = {"mp3", "m4a", "flac"};

bool among(std::span<const std::string_view> list, std::string_view target) {
  return std::find(list.begin(), list.end(), target) != list.end();
}

}  // namespace

bool dropsCover(const std::string& input, const std::string& target) {
  return among(kAudioTargets, target) && !among(kCoverTargets, target) &&
         catalogue::DetectCategory(paths::extensionOf(input)) != "video";
}

std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target) {
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "level+warning",
                                "-y",           "-i",       process::pathArgument(input)};
  // A sound-only target never gains a video stream: a video source gives
  // its picture up, and an audio source's cover picture is copied as the
  // target's cover where it holds one, else left out (ffmpeg would make a
  // video stream of it: H.264 in m4a, which fails, or Theora in ogg).
  if (among(kAudioTargets, target)) {
    if (catalogue::DetectCategory(paths::extensionOf(input)) == "video" || !among(kCoverTargets, target)) {
      args.emplace_back("-vn");
    } else {
      for (const char* option : {"-codec:v", "copy", "-disposition:v", "attached_pic"}) args.emplace_back(option);
    }
  }
  for (const TargetOptions& entry : kTargetOptions) {
    bool match = false;
    for (std::string_view t : entry.targets) match = match || t == target;
    if (!match) continue;
    for (std::string_view option : entry.options) args.emplace_back(option);
    break;
  }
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

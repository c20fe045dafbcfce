#include "converter/media/media.h"

#include "ffmpeg/ffmpeg.h"
#include "process/path_argument.h"

#include <initializer_list>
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

}  // namespace

std::vector<std::string> buildFFmpegArgs(const std::string& input, const std::string& output, const std::string& target) {
  std::vector<std::string> args{"-y", "-i", process::pathArgument(input)};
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

Status mediaConvert(const std::string&, const std::string&, const std::string& target,
                    const std::vector<std::string>& args) {
  if (!ffmpeg::IsAvailable()) {
    return errorf("ffmpeg is required for {} conversion — run `quarvel --install-ffmpeg` to install it", target);
  }
  return ffmpeg::Run(args);
}

Status convertMedia(const std::string& input, const std::string& output, const std::string& target) {
  return mediaConvert(input, output, target, buildFFmpegArgs(input, output, target));
}

}  // namespace converter

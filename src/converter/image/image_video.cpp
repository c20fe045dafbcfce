#include "converter/image/image_video.h"

#include "base/fd.h"
#include "converter/conversion/setting_words.h"
#include "converter/image/image.h"
#include "converter/image/image_codecs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace converter {

namespace {

VideoWriter& videoWriter() {
  static VideoWriter writer = nullptr;
  return writer;
}

// The shortest a frame of no stated delay shows, and the least a single picture does.
constexpr uint32_t kNoDelayMs = 100;
constexpr uint32_t kStillMs = 1000;
// The finest timing a video is made at (100 frames a second, a GIF's own
// resolution), and the most frames it is made of.
constexpr uint32_t kFinestTickMs = 10;
constexpr uint64_t kMaxVideoFrames = 100000;

// The frames laid on white, on a canvas grown to even sides (4:2:0 video
// takes no odd side) by white columns and rows. True in `transparent`
// when any pixel was less than opaque.
Animation onWhite(Animation& animation, bool& transparent) {
  Animation out;
  out.width = animation.width + (animation.width & 1);
  out.height = animation.height + (animation.height & 1);
  out.loops = animation.loops;
  out.delays = animation.delays;
  transparent = false;
  for (Image& frame : animation.frames) {
    Image flat;
    flat.format = frame.format;
    flat.model = PixelModel::RGB;
    flat.width = out.width, flat.height = out.height;
    flat.pixels.assign(size_t{out.width} * out.height * 3, 255);
    for (uint32_t y = 0; y < frame.height; ++y) {
      const uint8_t* from = frame.row(y);
      uint8_t* to = flat.row(y);
      for (uint32_t x = 0; x < frame.width; ++x, from += 4, to += 3) {
        const unsigned a = from[3];
        if (a != 255) transparent = true;
        for (int k = 0; k < 3; ++k) to[k] = uint8_t((from[k] * a + 255 * (255 - a) + 127) / 255);
      }
    }
    frame = Image();  // the frame's raster is let go as its flat copy is made
    out.frames.push_back(std::move(flat));
  }
  return out;
}

}  // namespace

void setVideoWriter(VideoWriter writer) { videoWriter() = writer; }

Status writeVideo(const Conversion& job, FILE* in, const ImageFormat& reader) {
  if (!videoWriter()) return kindError(ErrorKind::kUnsupported, "unsupported image target format: {}", job.target);
  Expected<Animation> animation = reader.decodeAnimation(in);
  if (!animation) {
    return wrapError(fmt::format("decoding image ({})", reader.name), std::move(animation).error().orKind(ErrorKind::kBadInput));
  }
  if (job.settings.pages) {
    Expected<std::vector<uint32_t>> chosen = chosenPages(job.settings.pages, uint32_t(animation->frames.size()), "frame");
    if (!chosen) return std::move(chosen).error();
    Animation kept;
    kept.width = animation->width, kept.height = animation->height, kept.loops = animation->loops;
    for (uint32_t n : *chosen) {
      kept.frames.push_back(std::move(animation->frames[n - 1]));
      kept.delays.push_back(animation->delays[n - 1]);
    }
    *animation = std::move(kept);
  }
  if (job.settings.resize) {
    Status resized = resizeAnimation(*animation, *job.settings.resize);
    if (!resized) return wrapError("resizing image", std::move(resized).error());
  }
  bool transparent = false;
  Animation video = onWhite(*animation, transparent);
  animation = Error("");
  if (transparent) job.warn("transparency is not kept (laid on white)");
  if (video.frames.size() > 1 && video.loops != 1) {
    job.warn(video.loops == 0 ? std::string("the loop count is not kept (played for ever; the video plays once)")
                              : fmt::format("the loop count is not kept (played {} times; the video plays once)", video.loops));
  }
  for (uint32_t& delay : video.delays) delay = delay == 0 ? kNoDelayMs : delay;
  if (video.frames.size() == 1) video.delays[0] = std::max(video.delays[0], kStillMs);
  // The video's tick: the delays' greatest common divisor, no finer than
  // kFinestTickMs and coarse enough that no more than kMaxVideoFrames are made.
  uint64_t duration = 0;
  uint32_t tick = 0;
  for (uint32_t delay : video.delays) duration += delay, tick = std::gcd(tick, delay);
  tick = uint32_t(std::max<uint64_t>({tick, kFinestTickMs, (duration + kMaxVideoFrames - 1) / kMaxVideoFrames}));
  // The last picture once more at the end, so that the one before it shows for its whole time.
  Image last = video.frames.back();
  video.frames.push_back(std::move(last));
  video.delays.push_back(tick);
  // The frames go to ffmpeg through a memory file, as an animated PNG.
  files::Fd memory(::memfd_create("quarvel-frames", MFD_CLOEXEC));
  if (!memory) return Error(ErrorKind::kIO, fmt::format("apng: {}", std::strerror(errno)), errno);
  FILE* frames = ::fdopen(::dup(memory.get()), "w");
  if (!frames) return Error(ErrorKind::kIO, fmt::format("apng: {}", std::strerror(errno)), errno);
  Status written = encodeAPNG(video, frames);
  if (std::fclose(frames) != 0 && written) written = Error(ErrorKind::kIO, fmt::format("apng: {}", std::strerror(errno)), errno);
  QV_TRY(written);
  video = Animation();
  if (::lseek(memory.get(), 0, SEEK_SET) != 0) return Error(ErrorKind::kIO, fmt::format("apng: {}", std::strerror(errno)), errno);
  return videoWriter()(memory.get(), tick, duration, job);
}

}  // namespace converter

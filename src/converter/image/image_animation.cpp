#include "converter/image/image_animation.h"

#include "converter/image/image_resample.h"

namespace converter {

Status checkAnimationSize(std::string_view codec, uint64_t width, uint64_t height, uint64_t frames) {
  QV_TRY(checkImageSize(codec, width, height));
  if (frames > kMaxImageFrames) return errorf("{}: more than {} frames", codec, kMaxImageFrames);
  const uint64_t limit = imagePixelLimit();
  if (frames > 0 && width * height > limit / frames) {
    return kindError(ErrorKind::kTooLarge, "{}: animation is too large: {} frames of {} x {} pixels (at most {} pixels in all)",
                     codec, frames, width, height, limit);
  }
  return {};
}

Status resizeAnimation(Animation& animation, const Geometry& geometry) {
  const auto [width, height] = resizedSize(animation.width, animation.height, geometry);
  if (width == animation.width && height == animation.height) return {};
  QV_TRY(checkAnimationSize("resize", width, height, animation.frames.size()));
  for (Image& frame : animation.frames) {
    Expected<Image> resized = resampleImage(frame, width, height);
    if (!resized) return std::move(resized).error();
    frame = std::move(*resized);
  }
  animation.width = uint32_t(width);
  animation.height = uint32_t(height);
  return {};
}

}  // namespace converter

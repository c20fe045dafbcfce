#include "converter/image/image_animation.h"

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

}  // namespace converter

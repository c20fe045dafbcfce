/*
 * Bounds an animation's total pixels, tests whether each frame fits 256 colours, and resizes all
 * frames to one size. That size comes from the canvas and passes the same bound before any frame
 * is resampled. The canvas fields change last, once every frame has succeeded.
 */
#include "converter/image/image_animation.h"

#include "converter/image/image_resample.h"

namespace converter {

Status checkAnimationSize(std::string_view codec, uint64_t width, uint64_t height, uint64_t frames) {
  QV_TRY(checkImageSize(codec, width, height));
  if (frames > kMaxImageFrames) return errorf("{}: more than {} frames", codec, kMaxImageFrames);
  const uint64_t limit = imagePixelLimit();
  // Dividing avoids overflow from a third factor and loses nothing to rounding: with a limit of
  // 100 and 3 frames, 33 pixels pass (99 in all) and 34 fail (102).
  if (frames > 0 && width * height > limit / frames) {
    return kindError(ErrorKind::kTooLarge, "{}: animation is too large: {} frames of {} x {} pixels (at most {} pixels in all)",
                     codec, frames, width, height, limit);
  }
  return {};
}

namespace {

// True when the RGBA frame holds at most 256 colours: an open-addressed set
// of twice that many slots, left at the 257th colour.
bool fitsAPalette(const Image& frame) {
  constexpr size_t kSlots = 512;
  uint32_t slots[kSlots];
  bool used[kSlots] = {};
  size_t colours = 0;
  const uint8_t* p = frame.pixels.data();
  uint32_t last = 0;
  bool any = false;
  for (size_t i = 0; i + 4 <= frame.pixels.size(); i += 4) {
    const uint32_t c = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    if (any && c == last) continue;  // runs of one colour, the common case, skip the set
    any = true, last = c;
    // The product wraps at 32 bits and its top 9 bits pick a slot from 0 to 511, so the shift must
    // change with kSlots.
    size_t at = (c * 2654435761u) >> 23;
    while (used[at] && slots[at] != c) at = (at + 1) & (kSlots - 1);
    if (used[at]) continue;
    // The 257th colour is refused before it is stored, so half the slots stay free and the probe
    // above always ends.
    if (++colours > 256) return false;
    used[at] = true, slots[at] = c;
  }
  return true;
}

}  // namespace

// Model and depth are tested first because the colour count reads four bytes a pixel; an animation
// without frames gives true.
bool fitsPalettes(const Animation& animation) {
  for (const Image& frame : animation.frames)
    if (frame.model != PixelModel::RGBA || frame.depth != 8 || !fitsAPalette(frame)) return false;
  return true;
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

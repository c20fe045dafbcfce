/*
 * Reads a picture's orientation from a raw TIFF block and rearranges a raster to match. The tag
 * reader answers 1 whenever a check fails, and each range check stands before the reads it guards,
 * since byte() itself checks nothing. An answer of 1 makes the raster step return at once, so the
 * result can be passed straight on.
 */
#include "converter/image/image_orientation.h"

#include <cstring>
#include <utility>

namespace converter {

int exifOrientation(std::string_view tiff) {
  if (tiff.starts_with(std::string_view("Exif\0\0", 6))) tiff.remove_prefix(6);
  if (tiff.size() < 8) return 1;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 1;
  auto byte = [&](size_t i) { return uint32_t(static_cast<uint8_t>(tiff[i])); };
  auto u16 = [&](size_t i) { return little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1); };
  auto u32 = [&](size_t i) {
    return little ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2);
  };
  if (u16(2) != 42) return 1;
  // Kept in 64 bits so that an offset near 2^32 cannot wrap in the sums below and slip under the
  // size checks.
  const uint64_t ifd = u32(4);
  if (ifd + 2 > tiff.size()) return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + 12 * uint64_t{i};
    if (entry + 12 > tiff.size()) return 1;
    if (u16(entry) != 0x0112) continue;
    // SHORT, one value, held in the entry itself.
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

void applyOrientation(Image& image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.pixels.empty()) return;
  const uint32_t w = image.width, h = image.height;
  const bool swap = orientation >= 5;
  const uint32_t outW = swap ? h : w, outH = swap ? w : h;
  const size_t pixel = image.bytesPerPixel();
  std::vector<uint8_t> out(image.pixels.size());
  for (uint32_t Y = 0; Y < outH; ++Y) {
    uint8_t* dst = out.data() + size_t{Y} * outW * pixel;
    for (uint32_t X = 0; X < outW; ++X) {
      // The mapping runs from output to source, so each output pixel is written once. Orientation
      // 6 turns a 4 x 2 raster into 2 x 4, whose (0, 0) comes from x = 0, y = 1.
      uint32_t x = X, y = Y;
      switch (orientation) {
        case 2: x = w - 1 - X; break;
        case 3: x = w - 1 - X, y = h - 1 - Y; break;
        case 4: y = h - 1 - Y; break;
        case 5: x = Y, y = X; break;
        case 6: x = Y, y = h - 1 - X; break;
        case 7: x = w - 1 - Y, y = h - 1 - X; break;
        case 8: x = w - 1 - Y, y = X; break;
      }
      std::memcpy(dst + size_t{X} * pixel, image.pixels.data() + (size_t{y} * w + x) * pixel, pixel);
    }
  }
  image.pixels = std::move(out);
  image.width = outW;
  image.height = outH;
}

}  // namespace converter

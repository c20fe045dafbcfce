// WebP decoding through libwebp (still images; an animation is refused).
#include "converter/image/image_codecs.h"

#include <webp/decode.h>

namespace converter {

namespace {

// A WebP file is small next to its raster; anything claiming more is hostile.
constexpr size_t kMaxFileSize = size_t{1} << 30;

const char* statusText(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of file";
    default: return "decoding failed";
  }
}

}  // namespace

Expected<Image> decodeWebP(FILE* in) {
  std::string data;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    data.append(buffer, n);
    if (data.size() > kMaxFileSize) return Error("webp: file is too large");
  }
  if (std::ferror(in)) return Error("webp: read failed");
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  WebPBitstreamFeatures features;
  VP8StatusCode code = WebPGetFeatures(bytes, data.size(), &features);
  if (code != VP8_STATUS_OK) return errorf("webp: {}", statusText(code));
  if (features.has_animation) return Error("webp: animated images are not supported");
  QV_TRY(checkImageSize("webp", uint64_t(features.width), uint64_t(features.height)));
  Image image;
  image.format = "webp";
  const bool alpha = features.has_alpha != 0;
  QV_TRY(allocateImage(image, "webp", uint64_t(features.width), uint64_t(features.height),
                       alpha ? PixelModel::RGBA : PixelModel::RGB, 8));
  const int stride = static_cast<int>(image.rowBytes());
  uint8_t* done = alpha ? WebPDecodeRGBAInto(bytes, data.size(), image.pixels.data(), image.pixels.size(), stride)
                        : WebPDecodeRGBInto(bytes, data.size(), image.pixels.data(), image.pixels.size(), stride);
  if (!done) return Error("webp: invalid bitstream");
  return image;
}

}  // namespace converter

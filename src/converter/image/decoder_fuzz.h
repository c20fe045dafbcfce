// The body the image decoders' fuzz targets share: arbitrary bytes are read
// as a file by one decoder under a small pixel bound, and whatever decodes
// must fill exactly the raster it reports (every byte of it is read).
#pragma once

#include "converter/image/image_codecs.h"

#include <cstdint>
#include <cstdio>

namespace converter {

inline int fuzzImageDecoder(Expected<Image> (*decode)(FILE*), const uint8_t* data, size_t size) {
  static bool once = (setImagePixelLimit(uint64_t{1} << 22), true);
  (void)once;
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  Expected<Image> image = decode(in);
  std::fclose(in);
  if (image) {
    volatile uint8_t sink = 0;
    for (uint8_t b : image->pixels) sink = sink ^ b;
    if (image->pixels.size() != image->rowBytes() * image->height) __builtin_trap();
  }
  return 0;
}

}  // namespace converter

// Reads arbitrary bytes with the SVG decoder; what decodes must fill the raster it reports.
#include "converter/image/image_codecs.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 22), true);
  (void)once;
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  Expected<converter::Image> image = converter::decodeSVG(in);
  std::fclose(in);
  if (image && image->pixels.size() != image->rowBytes() * image->height) __builtin_trap();
  return 0;
}

// Decodes arbitrary bytes as an image by content, as convertImage does, and
// runs the encoders over what decodes (small images only).
#include "converter/image.h"
#include "converter/image_codecs.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs on the first input only and caps images at 4194304 pixels for the
  // whole process.
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 22), true);
  (void)once;
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  std::string format;
  Expected<converter::Image> image = converter::decodeImage(in, &format);
  std::fclose(in);
  // The product is taken in 64 bits so that it cannot wrap; 256 x 256 still passes.
  if (!image || uint64_t{image->width} * image->height > 65536) return 0;
  for (int which = 0; which < 5; ++which) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out) break;
    switch (which) {
      // Results are dropped, since an encoder may refuse an image.
      case 0: (void)converter::encodePNG(*image, out); break;
      case 1: (void)converter::encodeGIF(*image, out); break;
      case 2: (void)converter::encodeBMP(*image, out); break;
      case 3: (void)converter::encodeJPEG(*image, out, 92); break;
      case 4: (void)converter::encodeTIFF(*image, out); break;
    }
    // The stream must be closed before its buffer is freed: closing flushes into it and settles
    // the pointer.
    std::fclose(out);
    std::free(buffer);
  }
  return 0;
}

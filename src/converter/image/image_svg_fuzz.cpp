// Reads arbitrary bytes with the SVG decoder, which draws in its child process (this
// target started again): whatever librsvg does, the target gets an image or an
// error, and what decodes must fill the raster it reports.
#include "converter/image/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return converter::fuzzImageDecoder(converter::decodeSVG, data, size);
}

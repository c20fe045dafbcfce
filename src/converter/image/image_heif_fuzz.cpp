// Reads arbitrary bytes with the HEIF decoder; what decodes must fill the raster it reports.
#include "converter/image/decoder_fuzz.h"
#include "converter/image/image_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return converter::fuzzImageDecoder(converter::decodeHEIFInProcess, data, size);
}

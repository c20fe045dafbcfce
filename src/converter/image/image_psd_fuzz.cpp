// Reads arbitrary bytes with the PSD decoder; what decodes must fill the raster it reports.
#include "converter/image/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return converter::fuzzImageDecoder(converter::decodePSD, data, size);
}

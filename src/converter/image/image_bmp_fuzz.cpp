// Reads arbitrary bytes with the BMP reader, whose layouts are all our own code.
#include "converter/image/decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return converter::fuzzImageDecoder(converter::decodeBMP, data, size);
}

// RTF text extraction must accept any bytes, bounded in time and memory.
#include "converter/document/rtf.h"
#include "text/white_space.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = converter::stripRTF(std::string_view(reinterpret_cast<const char*>(data), size));
  // What comes out is trimmed.
  if (text::trimSpace(text).size() != text.size()) __builtin_trap();
  return 0;
}

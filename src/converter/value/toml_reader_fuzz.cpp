// Fuzz target: arbitrary bytes through the TOML reader and, when they parse,
// every writer. An input that starts with 0xFF has its third byte onwards
// repeated (1 + the second byte times 64 times, up to 1 MB), so that long
// dotted keys, deep headers and deep brackets are a short input away.
#include "converter/value/writers_fuzz.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string repeated;
  if (size > 2 && data[0] == 0xFF) {
    const std::string_view piece = text.substr(2);
    const size_t times = std::min<size_t>(1 + size_t{data[1]} * 64, (1 << 20) / piece.size() + 1);
    repeated.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) repeated.append(piece);
    text = repeated;
  }
  converter::Document doc;
  auto v = converter::parseTOML(doc, text);
  if (v) converter::fuzzing::exerciseWriters(*v);
  return 0;
}

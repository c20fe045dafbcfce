// Fuzz target: arbitrary bytes through the TOML reader and, when they parse, every writer.
#include "converter/value/writers_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  converter::Document doc;
  auto v = converter::parseTOML(doc, text);
  if (v) converter::fuzzing::exerciseWriters(*v);
  return 0;
}

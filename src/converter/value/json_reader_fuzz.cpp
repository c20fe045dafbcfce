// Fuzz target: arbitrary bytes through the JSON reader (whole and in pieces)
// and, when they parse, every writer.
#include "converter/value/writers_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  converter::Document doc;
  auto v = converter::parseJSON(doc, text);
  auto whole = converter::readJSON(std::string(text));
  auto pieces = converter::readJSONInPieces(std::string(text), 3);
  if (bool(v) != bool(whole) || bool(v) != bool(pieces)) std::abort();
  if (!v) {
    if (pieces.error().text() != whole.error().text()) converter::fuzzing::fail("pieces fail differently", pieces.error().text());
    return 0;
  }
  if (!converter::fuzzing::sameData(*v, pieces->root)) converter::fuzzing::fail("pieces read other data", std::string(text));
  converter::fuzzing::exerciseWriters(*v);
  return 0;
}

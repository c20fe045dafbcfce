// Fuzz target: arbitrary bytes through the INI reader and every writer; the
// INI text written from what was read reads back to a value that writes the
// same text again.
#include "converter/data/key_value.h"
#include "converter/data/key_value_writers.h"
#include "converter/value/writers_fuzz.h"

#include <cstdint>

constexpr converter::KeyValueFormat kFormat = converter::KeyValueFormat::kIni;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  converter::Document doc;
  converter::Value v = converter::parseKeyValue(doc, std::string_view(reinterpret_cast<const char*>(data), size), kFormat);
  converter::fuzzing::exerciseWriters(v);
  auto text = converter::keyValueText(v, kFormat);
  if (!text) return 0;
  converter::Document back;
  auto again = converter::keyValueText(converter::parseKeyValue(back, *text, kFormat), kFormat);
  if (!again || *again != *text) __builtin_trap();
  return 0;
}

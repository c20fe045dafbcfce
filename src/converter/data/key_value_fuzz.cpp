// Fuzz target: arbitrary bytes through the INI, ENV and properties reader and every writer.
#include "converter/data/key_value.h"
#include "converter/value/writers_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const converter::KeyValueFormat kinds[] = {converter::KeyValueFormat::kIni, converter::KeyValueFormat::kEnv,
                                                     converter::KeyValueFormat::kProperties};
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  converter::Document doc;
  converter::Value v = converter::parseKeyValue(doc, text, kinds[data[0] % 3]);
  converter::fuzzing::exerciseWriters(v);
  return 0;
}

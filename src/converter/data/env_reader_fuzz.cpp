// Fuzz target: arbitrary bytes through the ENV reader and every writer; the
// ENV text written from what was read reads back to a value that writes the
// same lines again (in another order where upper-casing moved a key).
#include "converter/data/key_value.h"
#include "converter/data/key_value_writers.h"
#include "converter/value/writers_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

constexpr converter::KeyValueFormat kFormat = converter::KeyValueFormat::kEnv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  converter::Document doc;
  converter::Value v = converter::parseKeyValue(doc, std::string_view(reinterpret_cast<const char*>(data), size), kFormat);
  converter::fuzzing::exerciseWriters(v);
  auto text = converter::keyValueText(v, kFormat);
  if (!text) return 0;
  converter::Document back;
  auto again = converter::keyValueText(converter::parseKeyValue(back, *text, kFormat), kFormat);
  auto lines = [](const std::string& t) {
    std::vector<std::string_view> out;
    for (size_t start = 0, end; (end = t.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(std::string_view(t).substr(start, end - start));
    std::sort(out.begin(), out.end());
    return out;
  };
  if (!again || lines(*again) != lines(*text)) __builtin_trap();
  return 0;
}

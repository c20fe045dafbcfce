// Fuzzes format code parsing and rendering: the first 8 bytes are the value
// (a double), the rest is the format code.
#include "workbook/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  double value = 0;
  std::memcpy(&value, data, 8);
  const std::string_view code(reinterpret_cast<const char*>(data + 8), size - 8);
  const workbook::NumberFormat format = workbook::NumberFormat::parse(code);
  std::string out;
  format.appendNumber(out, value, false);
  format.appendNumber(out, value, true);
  format.appendNumber(out, std::fmod(value, 100000.0), false);
  format.appendText(out, "text");
  return 0;
}

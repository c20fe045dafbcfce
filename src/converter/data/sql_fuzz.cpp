// Reads arbitrary bytes as SQL insert statements.
#include "converter/data/sql.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rows = converter::readSQLInserts(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)rows;
  return 0;
}

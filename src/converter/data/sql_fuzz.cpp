// Reads arbitrary bytes as SQL insert statements and CREATE TABLE column lists.
#include "converter/data/sql.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = converter::readSQLInserts(text);
  auto tables = converter::readSQLCreateTables(text);
  (void)rows;
  (void)tables;
  return 0;
}

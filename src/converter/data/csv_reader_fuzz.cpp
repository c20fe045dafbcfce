// Reads arbitrary bytes as CSV and as TSV: never a crash, every record as
// wide as the header.
#include "converter/data/csv_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  for (char delimiter : {',', '\t'}) {
    auto table = converter::readCSV(content, delimiter);
    if (!table) continue;
    for (size_t i = 0; i < table->size(); ++i) {
      if (table->record(i).size() != table->columns()) std::abort();
    }
  }
  return 0;
}

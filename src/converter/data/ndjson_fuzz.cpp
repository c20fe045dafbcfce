// Reads arbitrary bytes as newline-delimited JSON and writes every row it
// gives as compact JSON, as the NDJSON output does.
#include "converter/value/json_writer.h"
#include "converter/data/ndjson.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  converter::Document doc;
  auto values = converter::readNDJSON(doc, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string out;
  for (const auto& v : values) (void)converter::appendCompactJSON(out, v);
  return 0;
}

// Reads arbitrary bytes as an XML document and walks the value it gives.
#include "converter/data/xml_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  converter::Document doc;
  auto value = converter::readXML(doc, std::string_view(reinterpret_cast<const char*>(data), size));
  if (value) (void)converter::defaultText(*value);
  return 0;
}

// The PPTX reader must accept any archive: presentation, relationships,
// slides and notes of any shape are read or refused with an error.
#include "converter/document/pptx.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive = zip::Archive::fromMemory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  auto text = converter::pptxArchiveText(*archive);
  // Slides end with a line feed.
  if (text && !text->empty() && text->back() != '\n') __builtin_trap();
  // The model reads what the text reads.
  auto model = converter::pptxArchiveModel(*archive);
  if (model.has_value() != text.has_value()) __builtin_trap();
  return 0;
}

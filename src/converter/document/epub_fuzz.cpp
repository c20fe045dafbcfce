// The EPUB reader must accept any archive: container, package and spine of
// any shape are read or refused with an error, never beyond the archive.
#include "converter/document/epub.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto archive = zip::Archive::fromMemory(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!archive) return 0;
  auto text = converter::epubArchiveText(*archive, data[0] & 1 ? converter::EpubText::kMarkdown : converter::EpubText::kPlain);
  // Items are joined by two line feeds and none is empty, so the text never starts with them.
  if (text && text->starts_with("\n\n")) __builtin_trap();
  // The chapters through the HTML reader: read or refused, never a crash.
  (void)converter::epubArchiveModel(*archive);
  return 0;
}

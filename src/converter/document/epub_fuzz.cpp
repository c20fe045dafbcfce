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
  // The chapters through the HTML reader: read or refused, never a crash; every
  // picture run names a picture of the book, whose pictures keep to their bound.
  auto book = converter::epubArchiveModel(*archive);
  if (!book) return 0;
  size_t bytes = 0;
  for (const converter::Picture& p : book->pictures) bytes += p.bytes.size();
  if (bytes > converter::kMaxPictureBytes) __builtin_trap();
  for (const converter::Block& b : book->blocks) {
    for (const converter::Run& r : b.runs)
      if (r.picture >= static_cast<int>(book->pictures.size())) __builtin_trap();
    for (const auto& row : b.rows)
      for (const converter::Runs& cell : row)
        for (const converter::Run& r : cell)
          if (r.picture >= static_cast<int>(book->pictures.size())) __builtin_trap();
  }
  return 0;
}

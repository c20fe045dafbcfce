// DOCX text extraction must accept any archive and any main part. The first
// byte picks what the rest is: odd for the XML of word/document.xml, even for
// a whole zip archive.
#include "converter/document/docx.h"
#include "text/white_space.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Expected<std::string> text = Error("none");
  if (data[0] & 1) {
    text = converter::docxBodyText(rest);
  } else {
    auto archive = zip::Archive::fromMemory(std::string(rest));
    if (!archive) return 0;
    text = converter::docxArchiveText(*archive);
  }
  if (text && text::trimSpace(*text).size() != text->size()) __builtin_trap();
  return 0;
}

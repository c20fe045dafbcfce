// Markdown rendering (with our own syntax extensions) and Markdown stripping
// must accept any bytes.
#include "converter/document/markdown.h"
#include "converter/document/markdown_text.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view md(reinterpret_cast<const char*>(data), size);
  (void)converter::renderMarkdown(md);
  const std::string text = converter::stripMarkdown(md);
  if (text.size() > md.size()) __builtin_trap();
  return 0;
}

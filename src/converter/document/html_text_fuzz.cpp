// HTML to text and to Markdown must accept any bytes.
#include "converter/document/html_text.h"
#include "text/utf8.h"

#include <cstdint>

namespace {

// Every byte sequence out is UTF-8 when the input is.
bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (text::decodeUtf8(s, i) == text::kInvalidUtf8) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = converter::stripHTMLTags(html);
  const std::string md = converter::htmlToMarkdown(html);
  // Bytes that are not UTF-8 become U+FFFD, so the text always is UTF-8.
  if (!isUtf8(text) || !isUtf8(md)) __builtin_trap();
  // Never more than one blank line in a row.
  if (text.find("\n\n\n") != std::string::npos) __builtin_trap();
  return 0;
}

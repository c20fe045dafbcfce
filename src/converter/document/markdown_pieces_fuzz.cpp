// Renders arbitrary bytes as Markdown once whole and once in pieces of a
// size the first byte chooses, as long texts are rendered on several
// threads: where the pieces hold, their HTML must be the whole text's.
#include "converter/document/markdown.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = 1 + (data[0] & 0x3f);
  const std::string_view md(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string html;
  auto done = converter::renderMarkdownInPieces(md, pieceSize, [&](std::string_view piece) -> Status {
    html += piece;
    return {};
  });
  if (!done) std::abort();
  if (*done && html != converter::renderMarkdown(md)) std::abort();
  return 0;
}

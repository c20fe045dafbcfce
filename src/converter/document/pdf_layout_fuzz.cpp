// The word boxes of any XHTML are read or refused, and the layout of any
// boxes (overlapping, unordered, of no size) gives a model the writers take.
#include "converter/document/markdown_writer.h"
#include "converter/document/pdf_layout.h"
#include "converter/document/text_writer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pages = converter::parseWordBoxes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!pages) return 0;
  for (converter::PdfLines lines : {converter::PdfLines::kJoined, converter::PdfLines::kKept}) {
    const converter::DocumentModel doc = converter::pdfLayoutModel(*pages, lines);
    for (const converter::Block& b : doc.blocks) {
      // Every table has two rows or more of one width.
      if (b.kind == converter::BlockKind::Table && (b.rows.size() < 2 || b.rows[0].size() != b.rows.back().size())) __builtin_trap();
    }
    (void)converter::modelMarkdown(doc);
    (void)converter::modelText(doc);
  }
  return 0;
}

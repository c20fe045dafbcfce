// HTML of any shape becomes a document model or the nesting refusal, and
// every writer accepts the model it gives.
#include "converter/document/docx_writer.h"
#include "converter/document/epub_writer.h"
#include "converter/document/html_model.h"
#include "converter/document/pptx_writer.h"
#include "converter/document/xhtml_body.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = converter::htmlModel(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) {
    // The message is matched word for word, so any other error, or a rewording of this one in the
    // parser, traps here.
    if (doc.error().text() != "document nested deeper than 1000 levels") __builtin_trap();
    return 0;
  }
  for (const converter::Block& b : doc->blocks) {
    if (b.kind == converter::BlockKind::Heading && (b.level < 1 || b.level > 6)) __builtin_trap();
    // Only list items are held to a depth of 1 or more; a 0 on another kind of block passes.
    if (b.kind == converter::BlockKind::ListItem && b.depth < 1) __builtin_trap();
  }
  // From here on the output is discarded, so a writer fails the run only by crashing, hanging or
  // tripping a sanitizer.
  std::vector<std::string> links;
  int ordered = 0;
  (void)converter::docxDocumentXml(*doc, links, ordered);
  int headings = 0;
  for (const auto& chapter : converter::epubChapters(*doc)) (void)converter::xhtmlBody(chapter, headings);
  (void)converter::pptxSlides(*doc);
  return 0;
}

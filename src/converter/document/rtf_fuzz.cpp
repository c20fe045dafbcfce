// RTF text extraction and the RTF model must accept any bytes, bounded in
// time and memory, and the model's writers any model they give.
#include "converter/document/markdown_writer.h"
#include "converter/document/rtf.h"
#include "converter/document/rtf_model.h"
#include "converter/document/text_writer.h"
#include "text/white_space.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  const std::string text = converter::stripRTF(rtf);
  // What comes out is trimmed.
  if (text::trimSpace(text).size() != text.size()) __builtin_trap();
  const converter::DocumentModel doc = converter::rtfModel(rtf);
  for (const converter::Block& b : doc.blocks) {
    // Lists open at their first level and deepen one level at a time.
    if (b.kind == converter::BlockKind::ListItem && b.depth < 1) __builtin_trap();
  }
  (void)converter::modelMarkdown(doc);
  (void)converter::modelText(doc);
  return 0;
}

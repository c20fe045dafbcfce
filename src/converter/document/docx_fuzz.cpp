// DOCX text extraction must accept any archive and any main part. The first
// byte picks what the rest is: odd for the XML of word/document.xml, even for
// a whole zip archive. With its top bit set, the XML is the rest up to the
// first "|", then the part after it repeated 2000 times, then the rest again:
// deep nesting is a short input away. An archive is also read into the
// document model (its pictures from the package) and written as HTML.
#include "converter/document/docx.h"
#include "converter/document/docx_model.h"
#include "converter/document/html_writer.h"
#include "text/white_space.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Expected<std::string> text = Error("none");
  if ((data[0] & 0x81) == 0x81) {
    const size_t bar = rest.find('|');
    const std::string_view head = rest.substr(0, bar), piece = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    std::string xml(head);
    for (int i = 0; i < 2000; ++i) xml.append(piece);
    xml.append(head);
    text = converter::docxBodyText(xml);
  } else if (data[0] & 1) {
    text = converter::docxBodyText(rest);
  } else {
    auto archive = zip::Archive::fromMemory(std::string(rest));
    if (!archive) return 0;
    text = converter::docxArchiveText(*archive);
    if (auto model = converter::docxModel(*archive)) {
      size_t bytes = 0;
      for (const converter::Picture& p : model->pictures) bytes += p.bytes.size();
      if (bytes > converter::kMaxPictureBytes) __builtin_trap();
      for (const converter::Block& b : model->blocks)
        for (const converter::Run& r : b.runs)
          if (r.picture >= 0 && static_cast<size_t>(r.picture) >= model->pictures.size()) __builtin_trap();
      (void)converter::modelHTML(*model, "t");
    }
  }
  if (text && text::trimSpace(*text).size() != text->size()) __builtin_trap();
  return 0;
}

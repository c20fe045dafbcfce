// Copies the pages of arbitrary bytes taken as one or two PDF files (split
// at the first "%%EOF") into a new document in the page-copying child (this
// target started again), with a page choice from the first byte: whatever
// qpdf does, the target gets the document or an error naming a part, and a
// document holds what was chosen - a readable PDF whose page count is the
// one replied.
#include "converter/document/pdf_assembly.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string scratchFile(const char* name) {
  static const std::string dir = [] {
    char folder[] = "/tmp/quarvel-pdf-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    return std::string(folder);
  }();
  return dir + "/" + name;
}

bool writeFile(const std::string& path, std::string_view data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::optional<converter::PageSelection> pages;
  if (data[0] & 1) pages = converter::PageSelection{{{1u + ((data[0] >> 1) & 3), 1u + ((data[0] >> 1) & 3) + (data[0] >> 5)}}};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t end = bytes.find("%%EOF");
  std::vector<converter::PDFPart> paths = {{scratchFile("a.pdf"), std::nullopt}};
  if (!writeFile(paths[0].path, bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 5))) return 0;
  if (end != std::string_view::npos && end + 5 < bytes.size()) {
    // The second part taken as a picture of a page when the first byte asks.
    std::optional<converter::PagePicture> picture;
    if (data[0] & 0x80) picture = converter::PagePicture{.width = 16, .height = 8, .components = 3, .rotate = 90};
    paths.push_back({scratchFile("b.pdf"), picture});
    if (!writeFile(paths[1].path, bytes.substr(end + 5))) return 0;
  }
  std::optional<size_t> failed;
  const std::string output = scratchFile("out.pdf");
  Expected<converter::AssembledPDF> pdf = converter::assemblePDF(paths, pages, output, &failed);
  if (pdf) {
    if (pdf->losses.size() != paths.size() || pdf->pages == 0 || failed) __builtin_trap();
    // What was written reads back with the same page count.
    std::optional<size_t> again;
    const std::vector<converter::PDFPart> written = {{output, std::nullopt}};
    Expected<converter::AssembledPDF> copy = converter::assemblePDF(written, std::nullopt, scratchFile("copy.pdf"), &again);
    if (!copy || copy->pages != pdf->pages) __builtin_trap();
  } else if (failed && *failed >= paths.size()) {
    __builtin_trap();
  }
  return 0;
}

/*
 * Reads PDFs back through poppler's command-line tools and builds small PDFs by hand to feed them.
 * The page builder lays out numbered objects and passes them to the object writer, which adds the
 * header, cross-reference table and trailer. Extracted text can then be split into words, so
 * comparisons don't depend on spacing or line breaks.
 */
#include "testing/pdf_tools.h"

#include "process/process.h"

#include <fmt/format.h>

#include <filesystem>

namespace testing_support {

std::string pdfToText(const std::string& pdf) {
  process::Result r = process::run({"pdftotext", {"-raw", "-enc", "UTF-8", pdf, "-"}});
  if (!r.status) return "<pdftotext failed: " + r.status.error().text() + "\n" + r.messages() + ">";
  return r.output;
}

// Counts every non-empty PNG in `dir`, so images left there by an earlier run would be counted
// too.
int renderedPages(const std::string& pdf, const std::string& dir) {
  std::filesystem::create_directories(dir);
  process::Result r = process::run({"pdftoppm", {"-r", "20", "-png", pdf, dir + "/page"}});
  if (!r.status || !r.errors.empty()) return -1;  // pdftoppm reports damage on its error output
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".png" && entry.file_size() > 0) ++pages;
  }
  return pages;
}

std::string pdfOfObjects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken just before the object is appended. The header is 9 bytes long, so
    // object 1 starts at 9 and its table entry reads "0000000009 00000 n ".
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, which is why a space stands before the newline.
  for (size_t at : offsets) out += fmt::format("{:010} 00000 n \n", at);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::string textPagesPDF(const std::vector<std::string>& texts, std::string_view catalogue,
                         const std::vector<std::string>& more) {
  // 1 catalogue, 2 page tree, 3 font, then each page and its content.
  std::vector<std::string> objects = {fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalogue)};
  std::string kids;
  // A page and its content take two numbers: with two texts, the pages are objects 4 and 6, their
  // contents 5 and 7, and `more` starts at 8.
  for (size_t i = 0; i < texts.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, texts.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < texts.size(); ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    const std::string content = fmt::format("BT /F1 24 Tf 72 700 Td ({}) Tj ET", texts[i]);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  objects.insert(objects.end(), more.begin(), more.end());
  return pdfOfObjects(objects);
}

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      // The move leaves `word` in an unspecified state, so it is cleared before reuse. Runs of
      // white space add no empty words.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace testing_support

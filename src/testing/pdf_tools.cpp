#include "testing/pdf_tools.h"

#include "process/process.h"

#include <filesystem>

namespace testing_support {

std::string pdfToText(const std::string& pdf) {
  process::Result r = process::run({"pdftotext", {"-raw", "-enc", "UTF-8", pdf, "-"}});
  if (!r.status) return "<pdftotext failed: " + r.status.error().text() + "\n" + r.messages() + ">";
  return r.output;
}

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

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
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

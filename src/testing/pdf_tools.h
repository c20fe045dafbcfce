// Test support: PDF files read back with poppler's pdftotext and rendered
// with pdftoppm, and the words of a text for comparing them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The text pdftotext reads from `pdf` in content order (pages end with a
// form feed), or
// "<pdftotext failed: ...>" with its output.
std::string pdfToText(const std::string& pdf);

// The number of pages pdftoppm rendered from `pdf` into `dir` as PNG files
// (at a low resolution); -1 when it failed.
int renderedPages(const std::string& pdf, const std::string& dir);

// The text split at white space (ASCII white space and form feeds).
std::vector<std::string> wordsOf(std::string_view text);

}  // namespace testing_support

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

// A PDF written by hand of the objects given (object 1 first, the
// catalogue), with a cross-reference table.
std::string pdfOfObjects(const std::vector<std::string>& objects);

// A letter-size PDF whose pages each show one line of Helvetica text,
// `texts[i]` on page i + 1 (plain ASCII without parentheses or
// backslashes); `catalogue` is added to the catalogue's dictionary, its
// objects given in `more` (numbered from 4 + 2 * texts.size()).
std::string textPagesPDF(const std::vector<std::string>& texts, std::string_view catalogue = "",
                         const std::vector<std::string>& more = {});

// The text split at white space (ASCII white space and form feeds).
std::vector<std::string> wordsOf(std::string_view text);

}  // namespace testing_support

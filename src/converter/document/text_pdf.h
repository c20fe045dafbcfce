// The plain-text PDF writer: a PDF 1.4 file of US Letter pages showing the
// text's lines in Helvetica 10 pt, 53 lines to a page. Lines wider than the
// text area wrap; text outside ASCII is written in WinAnsiEncoding, with "?"
// for what that encoding lacks. The file is built in memory and written in one
// piece (0644).
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace converter {

// The bytes of the PDF for `text`.
std::string buildTextPDF(std::string_view text);

// Writes the PDF of `text` to `output`; the only error is the write's.
Status textToPDF(std::string_view text, const std::string& output);

}  // namespace converter

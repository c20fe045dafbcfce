// The text of a PDF file, as poppler's pdftotext reads it.
#pragma once

#include "base/error.h"

#include <optional>
#include <string>

namespace converter {

// Runs "pdftotext PATH -" (found on `searchPath`, the process's PATH when
// absent) and returns its combined output untouched: pages end with a form
// feed. Errors: "PDF text extraction requires 'pdftotext' — install
// poppler-utils" and "pdftotext failed: CAUSE\nOUTPUT".
Expected<std::string> extractPDFText(const std::string& path, const std::optional<std::string>& searchPath = std::nullopt);

}  // namespace converter

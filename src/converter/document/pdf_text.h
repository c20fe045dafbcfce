// The text of a PDF file, as poppler's pdftotext reads it.
#pragma once

#include "base/error.h"
#include "process/process.h"

#include <optional>
#include <string>

namespace converter {

// Runs "pdftotext PATH -" (found on `searchPath`, the process's PATH when
// absent) and returns its combined output untouched: pages end with a form
// feed. It runs within `bounds` (process::boundsForInput of the file's size
// when absent). Errors: "PDF text extraction requires 'pdftotext' — install
// poppler-utils", "pdftotext took longer than N s", "pdftotext failed under
// its N MB memory bound: OUTPUT" and "pdftotext failed: CAUSE\nOUTPUT".
Expected<std::string> extractPDFText(const std::string& path, const std::optional<std::string>& searchPath = std::nullopt,
                                     const std::optional<process::Bounds>& bounds = std::nullopt);

// The same with "-bbox-layout" before the path: an XHTML page of every
// page's flows, blocks, lines and words with their boxes. Errors as above.
Expected<std::string> extractPDFWordBoxes(const std::string& path, const std::optional<std::string>& searchPath = std::nullopt,
                                          const std::optional<process::Bounds>& bounds = std::nullopt);

// How many images the pages draw, as "pdfimages -list PATH" lists them (rows
// of the type "image"; soft masks and stencils are not counted). Runs and
// fails as above ("PDF image listing requires 'pdfimages' — install
// poppler-utils", "pdfimages failed: CAUSE\nOUTPUT").
Expected<size_t> countPDFImages(const std::string& path, const std::optional<std::string>& searchPath = std::nullopt,
                                const std::optional<process::Bounds>& bounds = std::nullopt);

}  // namespace converter

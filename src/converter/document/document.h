// Document conversion: plain text, Markdown, HTML, RTF, DOCX, PDF, EPUB and
// PPTX sources to txt, md, html, pdf, docx, epub and pptx, each pair by the
// reader and writer its row of the format table (document_formats.h) names.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"

#include <string_view>

namespace converter {

// Converts the document `job.input` (its kind from `job.ext`) to `job.target`
// at `job.output`. Errors: "reading document: CAUSE", "unsupported document
// source: EXT", "unsupported target for SOURCE: TARGET" and the reader's or
// writer's own.
Status convertDocument(const Conversion& job);

// What draws a PDF's pages as pictures for the png, jpg, webp and tiff
// targets of a PDF source: the image family's writePDFPages, which the
// dispatch hands over (the families do not include each other).
using PageRenderer = Status (*)(std::string_view pdf, const Conversion& job);
void setPageRenderer(PageRenderer renderer);

// The document format table as the catalogue check sees it.
FamilyFormats documentFamilyFormats();

}  // namespace converter

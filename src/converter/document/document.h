// Document conversion: plain text, Markdown, HTML, RTF, DOCX, PDF, EPUB and
// PPTX sources to txt, md, html, pdf, docx, epub and pptx, each pair by the
// reader and writer its row of the format table (document_formats.h) names.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"

namespace converter {

// Converts the document `job.input` (its kind from `job.ext`) to `job.target`
// at `job.output`. Errors: "reading document: CAUSE", "unsupported document
// source: EXT", "unsupported target for SOURCE: TARGET" and the reader's or
// writer's own.
Status convertDocument(const Conversion& job);

// The document format table as the catalogue check sees it.
FamilyFormats documentFamilyFormats();

}  // namespace converter

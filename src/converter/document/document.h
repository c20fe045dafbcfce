// Document conversion: plain text, Markdown, HTML, RTF, DOCX, PDF, EPUB and
// PPTX sources to txt, md, html, pdf, docx, epub and pptx, each pair by the
// reader and writer its row of the format table (document_formats.h) names.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/conversion/page_picture.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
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

// One part of a joined PDF: a PDF file, or a picture file that is one page
// as it stands (its bytes the page's image stream).
struct PDFPart {
  std::string path;
  std::optional<PagePicture> picture;
};

// The parts joined into one PDF at `output` (written whole, nothing on
// failure), the chosen pages (--pages; all without it) of each in order,
// copied rather than drawn; `warn` hears what a part (by its index) held
// that its pages do not carry ("not kept: bookmarks"). Parts are named in
// errors as `names` gives them. Errors: "NAME: CAUSE" for a part that
// cannot be read or joined, or the join's own (pdf_assembly.h); `failed`
// receives the index of that part.
Status joinPDFs(std::span<const PDFPart> parts, std::span<const std::string> names, const std::string& output,
                const std::optional<PageSelection>& pages, const std::function<void(size_t, std::string)>& warn,
                std::optional<size_t>* failed);

// The document format table as the catalogue check sees it.
FamilyFormats documentFamilyFormats();

}  // namespace converter

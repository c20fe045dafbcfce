// PDF pages as pictures: each page drawn by poppler onto a cairo image
// surface in the decoders' child process (image_child.h), at 150 DPI on
// white, and written by the image format table's encoders.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"

#include <string_view>

namespace converter {

// The resolution pages are drawn at.
inline constexpr double kPDFPageDPI = 150;
// The most pages one document is drawn into pictures.
inline constexpr uint32_t kMaxPDFPages = 1000;

// Writes every page of the PDF `pdf` (the file's bytes) as `job.target`: a
// document of one page to job.output, of several to one file a page named
// by job.nameOutput("-P") (P from 1, zero-padded to the width of the last
// page's number), tiff to one multi-page file at job.output. Every file is
// committed only once all of them are written; each one written goes to
// job.wrote. Errors: the child's ("pdf: Document is encrypted"), "pdf: the
// document has N pages; at most 1000 are drawn", the encoders'.
Status writePDFPages(std::string_view pdf, const Conversion& job);

}  // namespace converter

// Document conversion: plain text, Markdown, HTML, RTF, DOCX, PDF, EPUB and
// PPTX sources to txt, md, html and pdf through fixed text transformations,
// and to docx, epub and pptx through the document model. convertDocument
// is the entry; the source converters below each take the
// source's working text to the target or refuse the target with
// "unsupported target for SOURCE: TARGET".
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"

#include <string>
#include <string_view>

namespace converter {

// Converts the document `job.input` (its kind from `job.ext`) to `job.target` at `job.output`.
Status convertDocument(const Conversion& job);

// `name` is the title of a docx, epub or pptx output whose text has no heading.
Status convertFromTxt(std::string_view content, const std::string& output, const std::string& target, std::string_view name = {});
Status convertFromMarkdown(std::string_view content, const std::string& output, const std::string& target, std::string_view name = {});
Status convertFromHTML(std::string_view content, const std::string& output, const std::string& target, std::string_view name = {});
Status convertFromRTF(std::string_view content, const std::string& output, const std::string& target, std::string_view name = {});
Status convertDocx(const std::string& input, const std::string& output, const std::string& target);
Status convertPdf(const std::string& input, const std::string& output, const std::string& target);
Status convertEpub(const std::string& input, const std::string& output, const std::string& target);
Status convertPptx(const std::string& input, const std::string& output, const std::string& target);

// "<html><body><pre>" + escapeHTML(text) + "</pre></body></html>".
std::string preformattedPage(std::string_view text);

}  // namespace converter

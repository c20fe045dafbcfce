// Document conversion: plain text, Markdown, HTML, RTF, DOCX and PDF sources
// to txt, md, html and pdf through fixed text transformations. convertDocument
// is the entry; the source converters below each take the
// source's working text to the target or refuse the target with
// "unsupported target for SOURCE: TARGET".
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace converter {

// Converts the document `input` (its kind from `ext`) to `target` at `output`.
Status convertDocument(const std::string& input, const std::string& output, const std::string& ext, const std::string& target);

Status convertFromTxt(std::string_view content, const std::string& output, const std::string& target);
Status convertFromMarkdown(std::string_view content, const std::string& output, const std::string& target);
Status convertFromHTML(std::string_view content, const std::string& output, const std::string& target);
Status convertFromRTF(std::string_view content, const std::string& output, const std::string& target);
Status convertDocx(const std::string& input, const std::string& output, const std::string& target);
Status convertPdf(const std::string& input, const std::string& output, const std::string& target);

// "<html><body><pre>" + escapeHTML(text) + "</pre></body></html>".
std::string preformattedPage(std::string_view text);

}  // namespace converter

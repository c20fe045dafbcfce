// The text of a DOCX document, read from its main part with the XML parser.
#pragma once

#include "base/error.h"
#include "zip/archive.h"

#include <string>
#include <string_view>

namespace converter {

// The text of the w:t elements of word/document.xml, a line feed after each
// paragraph, a tab for w:tab (tab stop definitions aside), a line feed for
// w:br and w:cr; the fallback copies of alternate content are skipped;
// references decoded by the parser; trimmed. Errors: "opening docx: CAUSE",
// "word/document.xml not found in docx", the zip reader's own error for the
// entry (unchanged) and "parsing word/document.xml: WHAT at line L, column C".
Expected<std::string> extractDocxText(const std::string& path);

// The same for an archive already open.
Expected<std::string> docxArchiveText(const zip::Archive& archive);

// The same for the bytes of word/document.xml.
Expected<std::string> docxBodyText(std::string_view documentXml);

}  // namespace converter

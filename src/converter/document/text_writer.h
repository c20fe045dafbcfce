// Plain text written from the document model.
#pragma once

#include "converter/document/model.h"

#include <string>

namespace converter {

// Blocks separated by a blank line: headings, paragraphs and quotes as their
// text, list items on lines of their own with "- " or "N. " and two spaces
// of indent per level, code blocks as written, a table's rows as lines of
// tab-separated cells (tabs and line feeds in a cell become spaces); breaks,
// emphasis and link targets are not kept. The text
// ends with one line feed (empty for an empty document).
std::string modelText(const DocumentModel& doc);

}  // namespace converter

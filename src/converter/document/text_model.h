// The document model of text without markup: paragraphs.
#pragma once

#include "converter/document/model.h"

#include <string_view>

namespace converter {

enum class TextLayout {
  kBlankLineParagraphs,  // txt: blank lines separate paragraphs, the lines inside one are line breaks
  kLineParagraphs,       // rtf: every line that is not blank is a paragraph
  kJoinedLines,          // pdf: blank lines separate paragraphs, whose lines are joined by one space;
                         // a form feed between pages is a page break
};

// Paragraphs of `text` as `layout` says; carriage returns at line ends and
// white space at paragraph ends are dropped.
DocumentModel textModel(std::string_view text, TextLayout layout);

}  // namespace converter

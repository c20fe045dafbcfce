// Markdown (GitHub-flavoured) written from the document model.
#pragma once

#include "converter/document/model.h"

#include <string>

namespace converter {

// ATX headings, paragraphs, nested "-" and "1." lists, "> " quotes, fenced
// code blocks, GFM tables (the first row the header, ragged rows padded),
// "---" for a thematic break; "**", "*", "~~" (or <strong>, <em>, <del> where
// punctuation at the text's edge beside a word would keep the marks from
// taking effect) and backtick code spans, links
// as [text](target), hard breaks as a backslash at the line end. Text is
// escaped so that it stays text: "\", "`", "*", "_", "[", "]", "<", "|", "~"
// always, "&" before a letter or "#", and at a line's start "#", "+", "-",
// "=", ">" and the "." or ")" after digits. A page break writes nothing;
// the file ends with one line feed (empty for an empty document).
std::string modelMarkdown(const DocumentModel& doc);

}  // namespace converter

// The document model of a Markdown text, read from cmark-gfm's tree.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <string_view>

namespace converter {

// Headings, paragraphs, list items (with depth and ordered/bulleted), block
// quotes, code blocks, tables, thematic breaks; emphasis, strong,
// strikethrough, code spans, links and hard breaks; an image gives its
// alternative text and raw HTML gives its text without tags. Errors:
// "document nested deeper than 1000 levels", "Markdown table wider than 1000
// columns".
Expected<DocumentModel> markdownModel(std::string_view markdown);

}  // namespace converter

// HTML turned into plain text or into the little Markdown the document
// converters write: tags removed, script and style content dropped, character
// references decoded.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace converter {

// The text of HTML for a txt or pdf output: tags and the content of script
// and style elements removed; block elements (p, div, br, li, tr, headings,
// blockquote, pre, hr, table and other structural elements) on lines of their
// own, table cells separated by tabs, never more than one blank line in a row;
// character references decoded; trimmed. A "<" not followed by a letter, "/",
// "!" or "?" is text; an unclosed tag swallows the rest; a ">" outside a tag
// is dropped; a byte that is not UTF-8 becomes U+FFFD.
std::string stripHTMLTags(std::string_view html);

// The fixed Markdown of HTML: <br>, <p>, </p> and closing h1-h3 become line
// feeds, strong and em become "**" and "*", h1-h3 open with "#" marks (exact,
// lower-case tags only); then every other tag is removed and references other
// than those for "<", ">" and "&" are decoded; trimmed.
std::string htmlToMarkdown(std::string_view html);

// textToPDF of stripHTMLTags of the HTML.
Status htmlToPDF(std::string_view html, const std::string& output);

}  // namespace converter

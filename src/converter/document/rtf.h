// The text of an RTF document.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// The document's text as UTF-8: the text of every group except destinations
// (font, colour and style tables, document information, pictures, objects,
// headers and footers, "\*" groups and the like); \par, \line, \sect, \page
// and \row give line feeds, \tab and \cell tabs; \'hh is read in the
// document's code page (\ansicpg, Windows-1252 by default); \uN gives its
// character and skips the \ucN fallback characters; "\~" gives a no-break
// space, "\-" nothing, "\{", "\}" and "\\" themselves. Raw line breaks are not
// text. Trimmed. Unbalanced braces and any depth of nesting are accepted in
// memory bounded by the input's size.
std::string stripRTF(std::string_view rtf);

}  // namespace converter

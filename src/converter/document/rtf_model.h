// The document model of an RTF document.
#pragma once

#include "converter/document/model.h"

#include <string_view>

namespace converter {

// The text as stripRTF reads it, with its structure: headings from
// \outlinelevel or from a style sheet entry named "heading N" (or with an
// \outlinelevel); list items from \ls and \ilvl, from \pntext and \listtext
// groups (their marker text dropped) and from paragraphs with a hanging
// indent that open with a bullet or a number and a tab; tables from \cell and
// \row (paragraphs with \intbl); bold, italic and strikethrough (\b, \i,
// \strike, \striked); HYPERLINK fields as links; \line as a line break and
// \page as a page break; a \pict group of \pngblip or \jpegblip bytes (in
// hexadecimal, kMaxPictureBytes in all) as a picture at its \picwgoal and
// \pichgoal size, any other picture counted in `images`. Unbalanced groups
// and ragged rows give what was read.
DocumentModel rtfModel(std::string_view rtf);

}  // namespace converter

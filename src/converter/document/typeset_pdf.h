// The typeset PDF writer: a document model laid out on pages through Pango
// and cairo, with fonts from fontconfig embedded as subsets, so every script
// an installed font covers is drawn and the text can be searched and copied.
// Headings are larger and bold by level, paragraphs ragged-right, code in a
// monospace face on a light background, lists with their markers, quotes
// indented beside a rule, tables as ruled grids whose columns share the width
// (a row that does not fit moves to the next page; the header row is not
// repeated), links clickable. US Letter, margins of 2 cm, the page number in
// the footer, the title in the file's metadata. A paragraph's or quote's
// PNG and JPEG pictures (typesetPicture) are drawn on lines of their own at
// their shown size (else 72 pixels to the inch), shrunk to the column and the
// page; the JPEG stream is embedded as it stands. Any other picture is its
// description.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace converter {

enum class PageShape {
  Portrait,   // US Letter upright
  Landscape,  // US Letter on its side, for slides
};

// Lays `doc` out and writes the PDF to `output` (0644). A character that no
// installed font covers fails the conversion, leaving no file: "no installed
// font covers U+XXXX; install a font such as fonts-noto-cjk", with
// " (and N more)" after the code point when more characters lack a glyph.
Status writeTypesetPDF(const DocumentModel& doc, std::string_view title, const std::string& output,
                       PageShape shape = PageShape::Portrait);

// Plain text laid out as monospace lines, one block per paragraph (lines kept,
// long ones wrapped at the page width); a byte that is not UTF-8 is drawn as
// U+FFFD. For text that the plain-text writer's encoding cannot hold.
Status writeTypesetTextPDF(std::string_view text, std::string_view title, const std::string& output);

// True when every character of `text` (valid UTF-8) is one the plain-text
// PDF writer's WinAnsi encoding holds, so that writer draws it exactly.
bool fitsWinAnsi(std::string_view text);

// The pixel size of a picture the typeset writer draws (PNG or JPEG of at
// most 2^24 pixels, its size read from its header), or none.
std::optional<std::pair<uint32_t, uint32_t>> typesetPicture(const Picture& picture);

// How many of the document's pictures the typeset writer draws.
size_t picturesTypeset(const DocumentModel& doc);

}  // namespace converter

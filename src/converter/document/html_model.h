// The document model of an HTML page, parsed as HTML5 with gumbo.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace converter {

// h1-h6, p and the other block elements, ul/ol/li, blockquote, pre, table
// rows and cells, hr and br; b/strong, i/em, s/del, code and a[href]; an
// image whose src is a data: URI of PNG, JPEG or GIF bytes is a picture
// (kMaxPictureBytes in all), any other gives its alt text (nothing is
// fetched); head, script, style and template are left out.
// White space collapses as a browser shows it, except in pre. Error:
// "document nested deeper than 1000 levels". REQUIRES: UTF-8 text.
//
// With `load`, an img whose src is not a data: URI is a picture when `load`
// gives its bytes (it is handed the src and the bytes the document may still
// carry, of `budget` in all); EPUB chapters load theirs from the package.
using PictureLoader = std::function<std::optional<std::string>(std::string_view src, size_t budget)>;
Expected<DocumentModel> htmlModel(std::string_view html, const PictureLoader& load = {},
                                  size_t budget = kMaxPictureBytes);

}  // namespace converter

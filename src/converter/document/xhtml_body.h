// The document model as the XHTML of a page's body, shared by the EPUB and
// HTML writers: h1-h6 with ids, p, nested ul/ol, blockquote, pre/code,
// tables, hr, and strong/em/del/code/a inside them.
#pragma once

#include "converter/document/model.h"

#include <span>
#include <string>
#include <vector>

namespace converter {

// Where a page finds the document's pictures: the src of each picture (by
// Run::picture); a picture without one (or without `PagePictures`) is
// written as its description.
struct PagePictures {
  std::span<const Picture> pictures;
  std::vector<std::string> sources;
};

// The body content of the blocks; headings get the ids "h1", "h2" ...
// counted on from `headingNumber`, which is left at the last one given.
// Links keep only http, https and mailto targets.
// With `headers`, a table's header rows go in thead as th cells. A picture
// is an img with its description as alt and its shown size in CSS pixels.
std::string xhtmlBody(const std::vector<const Block*>& blocks, int& headingNumber, bool headers = false,
                      const PagePictures* pictures = nullptr);

// The same for a whole document, headings counted from "h1".
std::string xhtmlBody(const DocumentModel& doc, bool headers = false, const PagePictures* pictures = nullptr);

// How many links of the document (runs in a row with one target) lose
// their target there: those not to http, https or mailto.
size_t linksNotKept(const DocumentModel& doc);

}  // namespace converter

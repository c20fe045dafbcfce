// The document model as the XHTML of a page's body, shared by the EPUB and
// HTML writers: h1-h6 with ids, p, nested ul/ol, blockquote, pre/code,
// tables, hr, and strong/em/del/code/a inside them.
#pragma once

#include "converter/document/model.h"

#include <string>
#include <vector>

namespace converter {

// The body content of the blocks; headings get the ids "h1", "h2" ...
// counted on from `headingNumber`, which is left at the last one given.
// Links keep only http, https and mailto targets.
// With `headers`, a table's header rows go in thead as th cells.
std::string xhtmlBody(const std::vector<const Block*>& blocks, int& headingNumber, bool headers = false);

// The same for a whole document, headings counted from "h1".
std::string xhtmlBody(const DocumentModel& doc, bool headers = false);

// How many links of the document (runs in a row with one target) lose
// their target there: those not to http, https or mailto.
size_t linksNotKept(const DocumentModel& doc);

}  // namespace converter

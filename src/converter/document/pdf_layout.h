// The document model of a PDF's text from the word boxes pdftotext gives
// (-bbox-layout): paragraphs in its reading order, and tables found from
// where the words stand.
#pragma once

#include "base/error.h"
#include "converter/document/model.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

struct PdfWord {
  double xMin, yMin, xMax, yMax;
  std::string text;
  int block;  // the pdftotext block and line it belongs to, counted over the page
  int line;
};

// Each page's words, in pdftotext's reading order.
using PdfPages = std::vector<std::vector<PdfWord>>;

// The pages of pdftotext's -bbox-layout XHTML. Error: "parsing the word
// boxes: WHAT at line L, column C".
Expected<PdfPages> parseWordBoxes(std::string_view xhtml);

// How the lines of a block make a paragraph.
enum class PdfLines {
  kJoined,  // joined by one space
  kKept,    // line breaks between them
};

// The pages as blocks: each pdftotext block a paragraph, a page break
// between pages. Tables: words stand on one row when their vertical centres
// lie within half a word's height of each other; a row's words fall into
// cells where the gap between two words is wider than half their height or
// they belong to different blocks; two or more rows in a row (each less than
// three row heights below the one before) with the same number of cells,
// three or more, whose cells line up (each starting after the column before
// it ends and ending before the column after it starts) are a table, its
// first row the header. The table stands where its first word comes in
// reading order. Right-to-left words in a cell, which pdftotext gives in
// visual order, are read from the right.
DocumentModel pdfLayoutModel(const PdfPages& pages, PdfLines lines);

}  // namespace converter

// Reading delimited text (CSV, TSV) into a Table, leniently:
// - records end at a line feed or a carriage return and line feed; a lone
//   carriage return at the very end of the input is dropped; empty lines
//   are skipped;
// - a field that begins with a double quote is quoted: it ends at a quote
//   followed by the delimiter or the end of the line; "" inside stands for
//   one quote; any other quote inside stays part of the field, and a field
//   never closed runs to the end of the input; a line break inside belongs
//   to the field (a carriage return and line feed there becomes a line feed);
// - a quote inside an unquoted field is an ordinary character; leading white
//   space stays; there is no comment character; a byte-order mark stays part
//   of the first field;
// - the first record fixes the number of fields: a record with another
//   number fails with "record on line N: wrong number of fields", N being
//   the line on which that record starts.
// The first record becomes the header. Fields point into `content`, which
// must outlive the table, or into the table's own storage.
#pragma once

#include "base/error.h"
#include "converter/records/table.h"

#include <span>
#include <string_view>
#include <vector>

namespace converter {

Expected<Table> readCSV(std::string_view content, char delimiter);

// Large inputs are read in pieces on several threads. A piece begins where a
// record begins (or at empty lines before one); `linesBefore` counts the
// line feeds of the content before it.
struct CSVPiece {
  std::string_view text;
  size_t linesBefore = 0;
};

// Splits `content` into pieces of about `pieceSize` bytes, in order, that
// together are the whole content and each begin at a record's start, so that
// reading them one after another gives exactly the records of readCSV. Each
// split is found by following the reader's own rules from both states a line
// can start in (a new record, or inside a quoted field) on every piece at
// once, then keeping the state the piece before really ends in; a piece in
// which no record starts joins the one before. The first piece holds the
// first record (the header), if there is one.
std::vector<CSVPiece> splitCSV(std::string_view content, char delimiter, size_t pieceSize);

// The records of a piece after the first, with the header `header` (which
// must outlive the table); a wrong number of fields is reported with the
// line number in the whole content, as readCSV reports it.
// `reuse` lends the memory of an earlier piece's table.
Expected<Table> readCSVPiece(const CSVPiece& piece, char delimiter, std::span<const std::string_view> header,
                             Table reuse = {});

}  // namespace converter

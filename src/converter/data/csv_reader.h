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
#include "converter/data/table.h"

#include <string_view>

namespace converter {

Expected<Table> readCSV(std::string_view content, char delimiter);

}  // namespace converter

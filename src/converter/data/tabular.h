// CSV and TSV sources, written by the table writers of records/. A table
// converts positionally to CSV, TSV, HTML and SQL; for JSON, YAML, TOML, XML
// and NDJSON each data record becomes an object keyed by the header names
// (of equal names the field further right wins).
#pragma once

#include "base/error.h"
#include "converter/data/data_formats.h"

namespace converter {

// Reads `in.content` as CSV (`from.delimiter` a comma) or TSV (a tab) and
// writes it with `to`. Errors: "parsing csv: record on line N: wrong number
// of fields", "empty csv file", the refusal of a target `from` does not take,
// or the file system's error. The input's base name names the sheet of
// workbook output.
// `in.delimiter` (--delimiter), when given, is the delimiter; else with
// `from.sniffsDelimiter` it is sniffDelimiter's.
Status convertTabularData(const DataReader& from, DataInput& in, const DataWriter* to);

// The delimiter of delimited text whose usual one is `usual`: that one
// when the first line holds it outside quotes (or the text is empty); else
// the first of ";", tab and "|" that stands on the first line as often as on
// each of the next lines (of the first ten), else the one the first line
// holds most often, else `usual`.
char sniffDelimiter(std::string_view content, char usual);

}  // namespace converter

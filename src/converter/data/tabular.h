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
Status convertTabularData(const DataReader& from, DataInput& in, const DataWriter* to);

}  // namespace converter

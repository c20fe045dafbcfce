// CSV and TSV sources, written by the table writers of records/. A table
// converts positionally to CSV, TSV, HTML and SQL; for JSON, YAML, TOML, XML
// and NDJSON each data record becomes an object keyed by the header names
// (of equal names the field further right wins).
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace converter {

// Reads `content` as CSV ("csv": comma) or TSV ("tsv": tab) and writes it to
// `output` in `target`. Errors: "parsing csv: record on line N: wrong number
// of fields", "empty csv file", "unsupported target format for tabular data: X",
// or the file system's error.
// `name` (the input's base name) names the sheet of workbook output.
Status convertTabularData(std::string_view content, const std::string& output, const std::string& ext,
                          const std::string& target, std::string_view name = {});

}  // namespace converter

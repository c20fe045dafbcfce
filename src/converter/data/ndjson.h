// Newline-delimited JSON sources (.ndjson, .jsonl): one JSON value per line.
#pragma once

#include "base/error.h"
#include "converter/data/data_formats.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The values of the lines of `content` that hold one JSON value each, in
// order, allocated in `doc`. Blank lines and lines that are not valid JSON
// are skipped without notice.
std::vector<Value> readNDJSON(Document& doc, std::string_view content);

// Writes the list of the values read with `to`. Without any value the list
// is absent (JSON null, empty CSV, TSV and NDJSON), except for a writer of
// the empty list (YAML's []).
Status convertNDJSON(const DataReader& from, DataInput& in, const DataWriter* to);

}  // namespace converter

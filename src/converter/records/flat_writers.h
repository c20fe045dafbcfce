// The flat outputs of a generic value: CSV, TSV, HTML and NDJSON. CSV, TSV
// and NDJSON flatten the value into rows of objects; HTML wraps the value's
// indented JSON text. (XML output of a value is value_xml.h.)
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string>
#include <vector>

namespace converter {

// An object gives itself; a list gives its elements that are objects, in
// order (others are dropped); any other value gives no rows.
std::vector<Value> toRowsOfMaps(const Value& v);

// The rows as delimited text, nested values flattened into columns
// (flatten.h): a header line, then for each row the default text of its
// leaf under each column (empty when missing or null). No rows give an
// empty file.
Status writeDataAsCSV(const Value& v, const std::string& path);
Status writeDataAsTSV(const Value& v, const std::string& path);

// "<html><head><meta charset=\"utf-8\"></head><body><pre>", the value's
// indented JSON text HTML-escaped, "</pre></body></html>".
Status writeDataAsHTML(const Value& v, const std::string& path);

// Each row's compact JSON text and a line feed; no rows give an empty file.
Status writeDataAsNDJSON(const Value& v, const std::string& path);

}  // namespace converter

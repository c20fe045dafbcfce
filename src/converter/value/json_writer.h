// The JSON writer: a generic value as indented or compact JSON, object keys
// in ascending byte order, and the string and number forms that the other
// writers of JSON text (NDJSON rows, spreadsheet exports) share.
#pragma once

#include "base/error.h"
#include "converter/value/list_runs.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Appends `s` as a quoted JSON string: '"' and '\' escaped with a backslash;
// line feed, carriage return and tab as \n, \r, \t; other characters below
// U+0020 as \u00xx (lower-case hex); '<', '>' and '&' as themselves;
// U+2028 and U+2029 as \u2028, \u2029; each byte not part of valid UTF-8 as
// \ufffd. Everything else unchanged.
void appendJSONString(std::string& out, std::string_view s);

// Appends a finite double in JSON form: shortest round-trip digits, plain
// notation, exponent notation (1e+21, 1.5e-7) when the magnitude is non-zero
// and below 1e-6 or at least 1e21. REQUIRES: std::isfinite(d).
void appendJSONNumber(std::string& out, double d);

// Appends the compact JSON text of `v` (no white space between tokens).
// Fails on a general mapping or a NaN or infinite number; `out` then holds a
// partial text.
Status appendCompactJSON(std::string& out, const Value& v);

// The indented JSON text exactly as writeJSON writes it (two spaces per
// level), without the line feed writeJSON ends the file with.
Expected<std::string> toJSON(const Value& v);

// Serialises `v` as indented JSON, ended by a line feed as every text output
// is, and writes it in one piece (0644). A value JSON cannot hold fails
// before the file is touched.
Status writeJSON(const Value& v, const std::string& path);

// Writes the top-level list of `runs` exactly as writeJSON writes the whole
// list, holding only a few runs at a time (see writeListRuns: false when a
// run cannot be read or written, and then nothing is created).
Expected<bool> writeJSONRuns(const ListRuns& runs, const std::string& path);

}  // namespace converter

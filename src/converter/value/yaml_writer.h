// The YAML writer: a generic value as one block-style YAML document with
// keys in natural order, and the pieces the spreadsheet YAML export reuses
// (the key order and the scalar text of a string).
#pragma once

#include "base/error.h"
#include "converter/value/list_runs.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Natural key order: col2 before col10, letters by code point, runs of
// digits by their number. A strict weak order over UTF-8 strings.
bool naturalLess(std::string_view a, std::string_view b);

enum class YAMLStringStyle { Plain, DoubleQuoted, Literal };

// How a string value is written: a literal block when it holds a line feed
// and a literal block can hold it unchanged; double quotes when plain text
// would read back as something else (null, a boolean, a number, a timestamp,
// the empty string; for values also y, yes, on, off and the like) or is not
// allowed plain; plain otherwise. Keys never use literal blocks.
YAMLStringStyle yamlStringStyle(std::string_view s, bool isKey = false);

// Appends `s` in double quotes with YAML escapes, so that it reads back unchanged.
void appendYAMLDoubleQuoted(std::string& out, std::string_view s);

// The YAML document text exactly as writeYAML writes it (every line ends with a line feed).
Expected<std::string> toYAML(const Value& v);

// Serialises `v` as YAML and writes it in one piece (0644). A value YAML
// cannot hold (text that is not valid UTF-8) fails before the file is touched.
Status writeYAML(const Value& v, const std::string& path);

// Writes the top-level list of `runs` exactly as writeYAML writes the whole
// list, holding only a few runs at a time (see writeListRuns: false when a
// run cannot be read or written, and then nothing is created).
Expected<bool> writeYAMLRuns(const ListRuns& runs, const std::string& path);

}  // namespace converter

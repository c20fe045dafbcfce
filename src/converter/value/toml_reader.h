// The TOML reader: TOML text into a generic value (tables as objects, arrays
// as lists, date-times as DateTime), a table's keys in the order the text
// gives them. An empty text is an empty object.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string_view>

namespace converter {

// Reads `text` as a TOML document into `doc`, copying its strings into the arena.
Expected<Value> parseTOML(Document& doc, std::string_view text);

}  // namespace converter

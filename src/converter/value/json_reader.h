// The JSON reader: JSON text into a generic value. Integers written without
// fraction or exponent stay integers (signed 64-bit, unsigned above that,
// the nearest double beyond); every other number, "-0" included, is a
// double. Of duplicate keys the last wins. Nesting deeper than kMaxNesting,
// invalid UTF-8 and numbers beyond the double range are errors.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Reads `text` as one JSON value into `doc`, copying its strings into the arena.
Expected<Value> parseJSON(Document& doc, std::string_view text);

// Reads a whole JSON text. The document keeps `content`; strings without
// escapes point into it instead of being copied.
// A top-level array is read piece by piece, which keeps the parser's index small.
Expected<Document> readJSON(std::string content);

// readJSON with pieces of about `pieceSize` bytes instead of 8 MiB (for tests).
Expected<Document> readJSONInPieces(std::string content, size_t pieceSize);

}  // namespace converter

// The JSON reader: JSON text into a generic value. Integers written without
// fraction or exponent stay integers (signed 64-bit, unsigned above that,
// the nearest double beyond); every other number, "-0" included, is a
// double. Of duplicate keys the last wins. Nesting deeper than kMaxNesting,
// invalid UTF-8 and numbers beyond the double range are errors.
#pragma once

#include "base/error.h"
#include "converter/value/list_runs.h"
#include "converter/value/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace converter {

// Reads `text` as one JSON value into `doc`, copying its strings into the arena.
Expected<Value> parseJSON(Document& doc, std::string_view text);

// Reads a whole JSON text. The document keeps `content`; strings without
// escapes point into it instead of being copied.
// A top-level array is read piece by piece, which keeps the parser's index small.
Expected<Document> readJSON(std::string content);

// A text that is one long top-level array (longer than twice `pieceSize`),
// as runs of about `pieceSize` bytes of its items, for writing it without
// holding the whole value; nullopt for any other text (or one that cannot
// be cut). Strings point into
// `text`, which must outlive the runs. A run that cannot be read gives an
// error, not the one readJSON reports (readJSON tells what is wrong).
std::optional<ListRuns> readJSONListRuns(std::string_view text, size_t pieceSize = 1 << 20);

// readJSON with pieces of about `pieceSize` bytes instead of 4 MiB (for tests).
Expected<Document> readJSONInPieces(std::string content, size_t pieceSize);

}  // namespace converter

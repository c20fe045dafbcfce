// The YAML reader: the first document of a YAML text into a generic value,
// through libfyaml's event parser. Plain scalars are typed by the YAML 1.2
// core schema (timestamps stay strings); anchors, aliases and merge keys are
// resolved, with bounds on how far aliases may expand (nodes, and bytes of
// text: "too large: aliases expand the document past N bytes"); a repeated key in one
// mapping is an error; mappings with a key that is not a string become
// general mappings. An empty text is the absent value. A long top-level
// block sequence is read in pieces on every processor, with the result of
// the one parse.
#pragma once

#include "base/error.h"
#include "converter/value/list_runs.h"
#include "converter/value/value.h"

#include <optional>

#include <string>
#include <string_view>

namespace converter {

// Reads the first document of `text` into `doc`, copying its strings into the arena.
Expected<Value> parseYAML(Document& doc, std::string_view text);

// Reads a whole YAML text. The document keeps `content`; strings may point into it.
Expected<Document> readYAML(std::string content);

// readYAML with pieces of about `pieceSize` bytes instead of 1 MiB (for tests).
Expected<Document> readYAMLInPieces(std::string content, size_t pieceSize);

// A text whose root is one long block sequence (longer than twice
// `pieceSize`), as runs of about `pieceSize` bytes of its items, for writing
// it without holding the whole value; nullopt for any other text. A run
// that cannot be read this way (it is not YAML, or it holds an alias) gives
// an error, not the one readYAML reports. Strings point into `text`, which
// must outlive the runs.
std::optional<ListRuns> readYAMLListRuns(std::string_view text, size_t pieceSize = 1 << 20);

}  // namespace converter

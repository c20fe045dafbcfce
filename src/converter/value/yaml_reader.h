// The YAML reader: the first document of a YAML text into a generic value,
// through libfyaml's event parser. Plain scalars are typed by the YAML 1.2
// core schema (timestamps stay strings); anchors, aliases and merge keys are
// resolved, with bounds on how far aliases may expand (nodes, and bytes of
// text: "too large: aliases expand the document past N bytes"); a repeated key in one
// mapping is an error; mappings with a key that is not a string become
// general mappings. An empty text is the absent value.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string>
#include <string_view>

namespace converter {

// Reads the first document of `text` into `doc`, copying its strings into the arena.
Expected<Value> parseYAML(Document& doc, std::string_view text);

// Reads a whole YAML text. The document keeps `content`; strings may point into it.
Expected<Document> readYAML(std::string content);

}  // namespace converter

// The TOML writer: a generic value as a TOML document, plain members before
// sub-tables, each group in ascending byte order of the keys, streamed to the
// output file through a 4096-byte buffer.
#pragma once

#include "base/error.h"
#include "converter/value/value.h"

#include <string>

namespace converter {

// Appends the TOML text of `v` as writeTOML writes it. TOML has no null: an
// absent value (a member, a list element, the whole value) is left out and
// counted in `droppedNulls` when given. Fails on what TOML cannot hold: a
// list of objects at the top level, a general mapping, an integer above the
// signed 64-bit range, text that is not valid UTF-8; `out` then holds a
// partial text.
Status appendTOML(std::string& out, const Value& v, size_t* droppedNulls = nullptr);

// Creates the file (0666 less the umask) and streams the TOML text into it.
// On failure the file stays, empty or holding what had already been written.
Status writeTOML(const Value& v, const std::string& path, size_t* droppedNulls = nullptr);

}  // namespace converter

// Lists of paths read from a file or standard input (--files-from): one path
// per line (a carriage return before the line feed is dropped) or, with
// NUL separation, one per NUL-ended entry. Empty entries are skipped.
#pragma once

#include "base/error.h"

#include <string>
#include <vector>

namespace cmd {

// The longest entry a list may hold; a longer one cannot be a path and
// refuses the whole list.
inline constexpr size_t kMaxListEntry = 65536;

// Reads the entries of the descriptor `fd`; `name` is used in error texts
// ("read NAME: ...", "NAME: an entry is longer than 65536 bytes").
Expected<std::vector<std::string>> readPathList(int fd, const std::string& name, bool nulSeparated);

// Reads the entries of the file `source`, or of standard input for "-".
Expected<std::vector<std::string>> readPathList(const std::string& source, bool nulSeparated);

}  // namespace cmd

// Shell-style matching of one path element against a pattern, as the
// command line's glob expansion uses it. Pure functions of their text.
#pragma once

#include <string_view>

namespace paths {

// True when `name` (one path element) matches `pattern`: "*" any run of
// characters but "/", "?" one character but "/", "[...]" a class with ranges
// and a leading "^" for negation, "\" quotes the next character.
// Returns false for a malformed pattern; `malformed` (if given) is then set.
bool matchPattern(std::string_view pattern, std::string_view name, bool* malformed = nullptr);

// True when `pattern` is well formed: its classes closed, no "\" at its end.
bool isWellFormedPattern(std::string_view pattern);

}  // namespace paths

// Shell-style pattern expansion of command-line paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// True when `name` (one path element) matches `pattern`: "*" any run of
// characters but "/", "?" one character but "/", "[...]" a class with ranges
// and a leading "^" for negation, "\" quotes the next character.
// Returns false for a malformed pattern; `malformed` (if given) is then set.
bool matchPattern(std::string_view pattern, std::string_view name, bool* malformed = nullptr);

// Each argument replaced by its matches (per directory level, names in byte
// order, in clean form); an argument that is malformed or matches nothing
// stays as it is. Never shorter than the input; nothing is de-duplicated.
std::vector<std::string> expandGlobs(const std::vector<std::string>& args);

}  // namespace cmd

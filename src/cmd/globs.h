// Shell-style pattern expansion of command-line paths (matching: base/pattern.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// Each argument replaced by its matches (per directory level, names in byte
// order, in clean form); an argument that is malformed or matches nothing
// stays as it is. Never shorter than the input; nothing is de-duplicated.
std::vector<std::string> expandGlobs(const std::vector<std::string>& args);

}  // namespace cmd

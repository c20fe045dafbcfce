// Test support: the hostile files tests make (bombs, deep nesting, planted
// names) can be kept for running the release binary over them under a memory
// limit (scripts/hostile-files): when QUARVEL_KEEP_HOSTILE names a folder,
// keepHostile copies the file there.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Copies `path` into $QUARVEL_KEEP_HOSTILE (when set) as `name`.
void keepHostile(const std::string& path, std::string_view name);

}  // namespace testing_support

// Text made safe to show on a terminal: every byte of a control character
// (C0, DEL, C1) or of a broken UTF-8 sequence becomes "?", so a file name or
// a message cannot carry terminal commands. The length in bytes stays the same.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `s` with the replacements above; line feeds too unless `keepLineFeeds`.
std::string printable(std::string_view s, bool keepLineFeeds = false);

}  // namespace text

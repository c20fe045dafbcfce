// Text made safe to show on a terminal: every byte of a control character
// (C0, DEL, C1) or of a broken UTF-8 sequence becomes "?", so a file name or
// a message cannot carry terminal commands. The length in bytes stays the same.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `s` with the replacements above; line feeds too unless `keepLineFeeds`.
std::string printable(std::string_view s, bool keepLineFeeds = false);

// A file name as result lines and the screen show it, one line that reads
// as it is stored: control characters (C0, DEL, C1) as "\n", "\r", "\t" or
// "\u001b", each byte of broken UTF-8 as "\xff", and the characters that
// reorder or hide text (the bidirectional controls U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069, the line and paragraph separators
// U+2028 and U+2029) as "\u202e". Everything else, a backslash too, stays.
std::string shownName(std::string_view name);

}  // namespace text

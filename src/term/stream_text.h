// Names and messages written to standard output or standard error: when the
// stream is a terminal they are shown as text::printable makes them (line
// feeds kept), so a file name cannot set the terminal's title or colours;
// into a pipe or a file they stay byte for byte, for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace term {

// `text` as it may be written to `stream`.
std::string forStream(std::FILE* stream, std::string_view text);

}  // namespace term

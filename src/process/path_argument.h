// File paths handed to outside programs as arguments. A program reads an
// argument such as "-y.png" as an option and "concat:a|b.mp4" or "pipe:1" as
// a protocol; a leading "./" makes either an ordinary file name again.
#pragma once

#include <string>
#include <string_view>

namespace process {

// "./" + path for a relative path that begins with "-" or whose first
// element contains ":"; every other path unchanged.
std::string pathArgument(std::string_view path);

}  // namespace process

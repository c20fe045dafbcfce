// Text for the standard streams (or any stdio stream): formatted first, then
// written whole and flushed at once. A failed write (a closed, full or broken
// stream) comes back as an Error; nothing here throws.
#pragma once

#include "base/error.h"

#include <fmt/format.h>

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace console {

// Writes all of `text` to `stream` and flushes it. Fails with "writing
// standard output: REASON" ("writing standard error: ...", "writing: ..."
// for another stream), the system's text for the reason.
Status write(std::FILE* stream, std::string_view text);

// write() of a fmt format; "out of memory" when the text cannot be made.
template <typename... Args>
Status print(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  std::string text;
  try {
    text = fmt::format(format, std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  return write(stream, text);
}

}  // namespace console

// Path helpers and pattern matching must accept any bytes.
#include "base/paths.h"
#include "base/pattern.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string clean = paths::cleanPath(text);
  // Cleaning is idempotent.
  if (paths::cleanPath(clean) != clean) __builtin_trap();
  (void)paths::extensionOf(text);
  (void)paths::dirPath(text);
  // The first newline parts the pattern from the name, and later newlines stay in the name. Input
  // without a newline exercises the path helpers only. The malformed flag is requested but its
  // value is not checked.
  size_t split = text.find('\n');
  if (split != std::string_view::npos) {
    bool malformed = false;
    (void)paths::matchPattern(text.substr(0, split), text.substr(split + 1), &malformed);
  }
  return 0;
}

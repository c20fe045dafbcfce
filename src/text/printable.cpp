#include "text/printable.h"

#include "text/utf8.h"

namespace text {

std::string printable(std::string_view s, bool keepLineFeeds) {
  std::string out(s);
  size_t i = 0;
  while (i < out.size()) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7f) out[i] = '?';
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8SequenceLength(std::string_view(out).substr(i), &cp);
    if (n == 0 || (cp >= 0x80 && cp < 0xA0)) {
      // A broken sequence: its first byte goes, the rest is looked at again.
      // A C1 control: both of its bytes go.
      const size_t bad = n == 0 ? 1 : n;
      for (size_t k = 0; k < bad; ++k) out[i + k] = '?';
      i += bad;
      continue;
    }
    i += n;
  }
  return out;
}

}  // namespace text

/*
 * Asks isatty about the stream at each call and copies the text unless the answer is 1.
 */
#include "term/stream_text.h"

#include "text/printable.h"

#include <unistd.h>

namespace term {

std::string forStream(std::FILE* stream, std::string_view text) {
  if (::isatty(::fileno(stream)) != 1) return std::string(text);
  return text::printable(text, true);
}

}  // namespace term

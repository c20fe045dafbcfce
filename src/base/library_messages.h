// Messages that libraries print to the C library's standard error stream
// (`stderr`) are kept off the screen and out of batch output: while a
// LibraryMessages lives on a thread, what that thread writes to `stderr`
// is kept in it instead of being printed, for the caller to turn into its
// own error. Elsewhere `stderr` still reaches descriptor 2.
#pragma once

#include <cstdio>
#include <string>

namespace console {

// Makes `stderr` a stream of ours that writes to descriptor 2, except on a
// thread that holds a LibraryMessages. Returns the stream that `stderr` was
// before, for the program's own messages (its descriptor still tells a
// terminal from a pipe). Call before other threads start; later calls
// return the same stream.
std::FILE* routeLibraryMessages();

// Collects what the calling thread writes to `stderr` while it lives (at
// most 64 KiB; the rest is dropped). Routes `stderr` first if that was not
// done yet. Scopes nest: the innermost collects.
class LibraryMessages {
 public:
  LibraryMessages();
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  // The messages so far, each line without the "[ERROR] name(): " or
  // "[WARNING]: " tag libraries put first, lines joined by "; ".
  std::string text() const;

 private:
  std::string collected_;
  std::string* before_;
};

}  // namespace console

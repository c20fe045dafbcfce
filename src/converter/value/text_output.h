// Output text built in large pieces, either kept in memory or handed to a
// file piece by piece, plus the UTF-8 decoding the text writers share.
#pragma once

#include "base/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

class OutputText {
 public:
  // Keeps the text in memory.
  OutputText();
  // Writes each full piece to the open descriptor `fd` of `path` (not owned).
  OutputText(int fd, std::string path);
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  // The piece being filled; append to it freely.
  std::string& text() { return current_; }
  // Starts a new piece once the current one is big enough. Call between tokens.
  void spillIfFull() {
    if (current_.size() >= kPieceSize) spill();
  }
  // In memory: all pieces joined.
  std::string take();
  // In memory: creates or truncates `path` (permission bits 0644) and writes every piece.
  Status writeTo(const std::string& path) const;
  // To a file: writes what is left; the first write error, if any.
  Status finish();

 private:
  static constexpr size_t kPieceSize = 1 << 20;
  void spill();
  std::vector<std::string> done_;
  std::string current_;
  int fd_ = -1;
  std::string path_;
  Status error_;
};

// Creates or truncates `path` (permission bits 0644) and fills it through
// `produce`, piece by piece. Callers check beforehand that the value can be
// written, so the file is only touched for output that will succeed.
template <typename Produce>
Status writeTextFile(const std::string& path, Produce&& produce);

// Implementation detail of writeTextFile.
Expected<int> createTextFile(const std::string& path);
Status closeTextFile(int fd, const std::string& path, Status written);

template <typename Produce>
Status writeTextFile(const std::string& path, Produce&& produce) {
  auto fd = createTextFile(path);
  if (!fd) return std::move(fd).error();
  Status written;
  {
    OutputText text(*fd, path);
    written = produce(text);
    Status finished = text.finish();
    if (written) written = std::move(finished);
  }
  return closeTextFile(*fd, path, std::move(written));
}

}  // namespace converter

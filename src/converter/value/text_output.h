// Output text built in large pieces, either kept in memory or handed to a
// file piece by piece, plus the UTF-8 decoding the text writers share.
#pragma once

#include "base/error.h"
#include "base/output_file.h"
#include "base/parallel.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

class OutputText {
 public:
  // Keeps the text in memory.
  OutputText();
  // Writes each full piece to `file` (not owned).
  explicit OutputText(files::OutputFile& file);
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  // The piece being filled; append to it freely.
  std::string& text() { return current_; }
  // Starts a new piece once the current one is big enough. Call between tokens.
  void spillIfFull() {
    if (current_.size() >= kPieceSize) spill();
  }
  // To a file: whether a write failed (finish() says why); what comes after is not written.
  bool failed() const { return !error_; }
  // Appends a finished piece of text: to a file, a big one goes out as it
  // stands instead of through the piece being filled.
  void append(std::string_view piece);
  // In memory: all pieces joined.
  std::string take();
  // In memory: writes every piece as the file `path` (permission bits 0644).
  Status writeTo(const std::string& path) const;
  // To a file: writes what is left; the first write error, if any.
  Status finish();

 private:
  static constexpr size_t kPieceSize = 1 << 20;
  void spill();
  std::vector<std::string> done_;
  std::string current_;
  files::OutputFile* file_ = nullptr;
  Status error_;
};

// Writes the file `path` (permission bits 0644) through `produce`, piece by
// piece; it takes its name only when everything was written. Callers check
// beforehand that the value can be written.
template <typename Produce>
Status writeTextFile(const std::string& path, Produce&& produce) {
  auto file = files::OutputFile::create(path, 0644);
  if (!file) return std::move(file).error();
  {
    OutputText text(*file);
    QV_TRY(produce(text));
    QV_TRY(text.finish());
  }
  return file->commit();
}

// Lists at least this long are laid out in pieces by appendInPieces.
constexpr size_t kParallelItems = 8192;

// Appends the layout of `count` list items to `out`, which `sink` fills, in
// pieces laid out on several threads: layout(from, to, text) appends the
// items [from, to) to `text`, exactly as it would in one run, and returns
// its status. The pieces reach `out` in order, so the bytes are those of a
// serial run; the first failure is returned and nothing after it appended.
template <typename Layout>
Status appendInPieces(size_t count, std::string& out, OutputText& sink, Layout&& layout) {
  constexpr size_t kItemsPerPiece = 2048;
  struct Piece {
    std::string text;
    Status status;
  };
  const size_t pieces = (count + kItemsPerPiece - 1) / kItemsPerPiece;
  const unsigned workers = parallel::availableWorkers();
  Status failed;
  parallel::forEachInOrder<Piece>(
      pieces, workers, workers + 1,
      [&](size_t p) {
        Piece piece;
        piece.status = layout(p * kItemsPerPiece, std::min(count, (p + 1) * kItemsPerPiece), piece.text);
        return piece;
      },
      [&](size_t, Piece& piece) {
        if (!piece.status) {
          failed = std::move(piece.status);
          return false;
        }
        out += piece.text;
        sink.spillIfFull();
        return true;
      });
  return failed;
}

}  // namespace converter

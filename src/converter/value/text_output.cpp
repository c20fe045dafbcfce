/*
 * Gathers output in current_ and passes it on when a piece is full: to the file when there is one,
 * otherwise onto done_. With a file, finish() must come last, since the remainder is still in
 * current_; in memory, take() or writeTo() puts done_ before current_ to keep the order.
 */
#include "converter/value/text_output.h"

#include "base/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace converter {

OutputText::OutputText() { current_.reserve(kPieceSize + kPieceSize / 8); }

OutputText::OutputText(files::OutputFile& file) : file_(&file) {
  current_.reserve(kPieceSize + kPieceSize / 8);
}

void OutputText::spill() {
  if (file_) {
    // After a failed write error_ is left alone and later text is dropped, so finish() reports the
    // first failure.
    if (error_) error_ = file_->write(current_);
    current_.clear();
    return;
  }
  done_.push_back(std::move(current_));
  current_ = std::string();
  current_.reserve(kPieceSize + kPieceSize / 8);
}

void OutputText::append(std::string_view piece) {
  if (file_ && piece.size() >= kPieceSize) {
    // The gathered text is older than this piece, so it has to reach the file first.
    if (!current_.empty()) spill();
    if (error_) error_ = file_->write(piece);
    return;
  }
  current_ += piece;
  spillIfFull();
}

Status OutputText::finish() {
  if (!file_) return {};
  spill();
  return error_;
}

Status OutputText::writeTo(const std::string& path) const {
  auto file = files::OutputFile::create(path, 0644);
  if (!file) return std::move(file).error();
  for (const std::string& piece : done_) QV_TRY(file->write(piece));
  QV_TRY(file->write(current_));
  return file->commit();
}

std::string OutputText::take() {
  if (done_.empty()) return std::move(current_);
  size_t total = current_.size();
  for (const std::string& piece : done_) total += piece.size();
  std::string out;
  out.reserve(total);
  for (const std::string& piece : done_) out += piece;
  out += current_;
  done_.clear();
  current_.clear();
  return out;
}

}  // namespace converter

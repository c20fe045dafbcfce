#include "converter/value/text_output.h"

#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace converter {

OutputText::OutputText() { current_.reserve(kPieceSize + kPieceSize / 8); }

OutputText::OutputText(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  current_.reserve(kPieceSize + kPieceSize / 8);
}

void OutputText::spill() {
  if (fd_ >= 0) {
    if (error_) error_ = files::writeAll(fd_, path_, current_);
    current_.clear();
    return;
  }
  done_.push_back(std::move(current_));
  current_ = std::string();
  current_.reserve(kPieceSize + kPieceSize / 8);
}

Status OutputText::finish() {
  if (fd_ < 0) return {};
  spill();
  return error_;
}

Status OutputText::writeTo(const std::string& path) const {
  auto fd = createTextFile(path);
  if (!fd) return std::move(fd).error();
  Status written;
  for (const std::string& piece : done_) {
    written = files::writeAll(*fd, path, piece);
    if (!written) break;
  }
  if (written) written = files::writeAll(*fd, path, current_);
  return closeTextFile(*fd, path, std::move(written));
}

Expected<int> createTextFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return files::systemError("open", path, errno);
  return fd;
}

Status closeTextFile(int fd, const std::string& path, Status written) {
  if (::close(fd) != 0 && written) return files::systemError("close", path, errno);
  return written;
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

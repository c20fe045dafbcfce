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
    if (error_) error_ = file_->write(current_);
    current_.clear();
    return;
  }
  done_.push_back(std::move(current_));
  current_ = std::string();
  current_.reserve(kPieceSize + kPieceSize / 8);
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

int decodeUTF8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  if (c < 0x80) { *cp = c; return 1; }
  auto cont = [&](size_t i) { return i < s.size() && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    *cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    *cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

bool isValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) { i += 8; continue; }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    char32_t cp;
    int n = decodeUTF8(s.substr(i), &cp);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace converter

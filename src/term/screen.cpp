/*
 * Keeps a copy of each row as last drawn, already cut to the width, and compares the next frame
 * with it row by row. An empty copy means the terminal's content is unknown, so the next draw
 * clears it and starts over.
 */
#include "term/screen.h"

#include "term/style.h"

#include <fmt/format.h>

namespace term {

void Screen::resize(int width, int height) {
  if (width != width_ || height != height_) drawn_.clear();
  width_ = width;
  height_ = height;
}

std::string Screen::draw(std::string_view frame) {
  std::string out;
  if (width_ <= 0 || height_ <= 0) return out;
  const bool whole = drawn_.empty();
  if (whole) {
    drawn_.assign(static_cast<size_t>(height_), std::string());
    out.append("\x1b[0m\x1b[2J");
  }
  std::vector<std::string_view> lines = splitLines(frame);
  for (int row = 0; row < height_; ++row) {
    std::string line = static_cast<size_t>(row) < lines.size() ? clipLine(lines[static_cast<size_t>(row)], width_)
                                                                 : std::string();
    std::string& old = drawn_[static_cast<size_t>(row)];
    if (!whole && line == old) continue;
    // The clear has already blanked this row.
    if (whole && line.empty()) continue;
    // Rows count from 1 in the cursor sequence.
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
    out.append(line);
    out.append(kReset);
    // Clearing the rest of a full line would erase its last cell.
    if (lineWidth(line) < width_) out.append("\x1b[K");
    old = std::move(line);
  }
  return out;
}

}  // namespace term

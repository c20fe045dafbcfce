// One line of typed text, as the screen's search line and settings line edit
// it: characters and pastes insert at the cursor; backspace, delete,
// left/right, home/end, ctrl+a/ctrl+e, ctrl+u, ctrl+k and ctrl+w edit as in a
// shell. The text is always valid UTF-8 that a terminal shows as typed (no
// control or reordering characters), the cursor always stands between two
// characters as the terminal draws them (grapheme clusters), and the line
// holds at most kMaxBytes bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tui {

class LineEditor {
 public:
  static constexpr size_t kMaxBytes = 4096;

  // A line holding what `text` holds of showable characters, the cursor at its end.
  explicit LineEditor(std::string_view text = {});

  // Applies one key, named as the terminal runtime names it ("x", "left",
  // "ctrl+w", a paste "[text]"); false for a key that does not edit, which
  // changes nothing.
  bool handle(std::string_view key);

  const std::string& text() const { return text_; }
  // The cursor as a byte offset into text().
  size_t cursor() const { return cursor_; }

  // What `cells` cells show of the line, the cursor always among them: the
  // text before the cursor, the character under it (" " at the end) and the
  // text after; the line is cut at the side away from the cursor.
  struct Window {
    std::string before, under, after;
  };
  Window window(int cells) const;

 private:
  void insert(std::string_view typed);
  size_t previousBoundary(size_t at) const;
  size_t nextBoundary(size_t at) const;

  std::string text_;
  size_t cursor_ = 0;
};

}  // namespace tui

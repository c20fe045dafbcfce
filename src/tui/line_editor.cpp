/*
 * Edits one line of UTF-8 text, with the cursor kept as a byte offset but moved by whole grapheme
 * clusters. handle() takes a key name and either inserts text or runs an editing command; insert()
 * filters what is typed or pasted, and window() cuts out the part that fits the screen. Cluster
 * boundaries are not stored: each operation that needs them computes them afresh from the text, so
 * its cost grows with the line's length.
 */
#include "tui/line_editor.h"

#include "term/style.h"
#include "text/printable.h"
#include "text/unicode.h"
#include "text/utf8.h"

#include <algorithm>
#include <vector>

namespace tui {
namespace {

// The byte offsets where the clusters of `s` begin, and its size last.
std::vector<size_t> boundaries(std::string_view s) {
  // An empty string gives {0}, so callers can rely on at least one element. "e" with a combining
  // acute (two bytes) and then "a" gives {0, 3, 4}.
  std::vector<size_t> out{0};
  int32_t state = 0;
  char32_t prev = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t cp = text::decodeUtf8(s, i);
    if (at > 0 && text::graphemeBreak(prev, cp, &state)) out.push_back(at);
    prev = cp;
  }
  if (!s.empty()) out.push_back(s.size());
  return out;
}

// True when one UTF-8 character fills the whole key: "a" passes, while "left" fails because its
// first character covers 1 byte of 4.
bool isCharacter(std::string_view key) {
  char32_t cp = 0;
  return !key.empty() && text::utf8SequenceLength(key, &cp) == key.size();
}

}  // namespace

LineEditor::LineEditor(std::string_view text) {
  insert(text);
}

void LineEditor::insert(std::string_view typed) {
  std::string add;
  for (size_t i = 0; i < typed.size();) {
    const size_t at = i;
    if (text::decodeUtf8(typed, i) == text::kInvalidUtf8) continue;
    const std::string_view ch = typed.substr(at, i - at);
    if (text::shownName(ch) != ch || text::printable(ch) != ch) continue;  // controls, reordering characters
    // Counts whole characters, so the limit cannot cut one in half, and stops at the first that
    // does not fit, so no shorter one behind it slips in.
    if (text_.size() + add.size() + ch.size() > kMaxBytes) break;
    add.append(ch);
  }
  text_.insert(cursor_, add);
  cursor_ += add.size();
  // A combining mark typed before a letter joins it: stand after the whole.
  const std::vector<size_t> b = boundaries(text_);
  // The last boundary is the text's size and the cursor is never beyond it, so lower_bound always
  // finds an element.
  cursor_ = *std::lower_bound(b.begin(), b.end(), cursor_);
}

// With boundaries {0, 3, 4}, 4 leads to 3, 3 to 0, and 0 stays 0.
size_t LineEditor::previousBoundary(size_t at) const {
  const std::vector<size_t> b = boundaries(text_);
  auto it = std::lower_bound(b.begin(), b.end(), at);
  return it == b.begin() ? 0 : *(it - 1);
}

size_t LineEditor::nextBoundary(size_t at) const {
  const std::vector<size_t> b = boundaries(text_);
  auto it = std::upper_bound(b.begin(), b.end(), at);
  return it == b.end() ? text_.size() : *it;
}

bool LineEditor::handle(std::string_view key) {
  // The length test lets a lone "[" fall through and be typed as a character; "[]" is an empty
  // paste, handled without inserting anything.
  if (key.size() >= 2 && key.front() == '[' && key.back() == ']') {  // a paste
    insert(key.substr(1, key.size() - 2));
    return true;
  }
  if (isCharacter(key)) {
    insert(key);
    return true;
  }
  if (key == "backspace") {
    const size_t from = previousBoundary(cursor_);
    text_.erase(from, cursor_ - from);
    cursor_ = from;
  } else if (key == "delete" || key == "ctrl+d") {
    // At the end of the text the length is 0 and nothing is erased.
    text_.erase(cursor_, nextBoundary(cursor_) - cursor_);
  } else if (key == "left" || key == "ctrl+b") {
    cursor_ = previousBoundary(cursor_);
  } else if (key == "right" || key == "ctrl+f") {
    cursor_ = nextBoundary(cursor_);
  } else if (key == "home" || key == "ctrl+a") {
    cursor_ = 0;
  } else if (key == "end" || key == "ctrl+e") {
    cursor_ = text_.size();
  } else if (key == "ctrl+u") {
    text_.erase(0, cursor_);
    cursor_ = 0;
  } else if (key == "ctrl+k") {
    text_.erase(cursor_);
  } else if (key == "ctrl+w") {
    // The word before the cursor and the spaces after it, as a shell does.
    size_t from = cursor_;
    while (from > 0 && text_[from - 1] == ' ') --from;
    while (from > 0 && text_[from - 1] != ' ') --from;
    // For "one two" with two spaces after it and the cursor at the end, `from` goes from 9 to 7 to
    // 4 and "one " remains. Comparing bytes works because a space never occurs inside a multi-byte
    // UTF-8 character.
    text_.erase(from, cursor_ - from);
    cursor_ = from;
  } else {
    // Tells the caller that the key is not an editing key and the text is unchanged.
    return false;
  }
  return true;
}

// Splits the visible part into before, under and after the cursor, favouring what stands before
// it. For "hello" with the cursor at 2 and 4 cells, `under` takes one, "he" takes two and the last
// goes to one "l" after it.
LineEditor::Window LineEditor::window(int cells) const {
  const std::vector<size_t> b = boundaries(text_);
  // Clusters as [start, end) with their widths.
  struct Cluster {
    size_t start, end;
    int width;
  };
  std::vector<Cluster> clusters;
  size_t at = 0;  // the index of the cluster under the cursor (clusters.size() at the end)
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == cursor_) at = clusters.size();
    clusters.push_back({b[i], b[i + 1], std::max(term::lineWidth(std::string_view(text_).substr(b[i], b[i + 1] - b[i])), 0)});
  }
  if (cursor_ == text_.size()) at = clusters.size();
  const std::string_view t = text_;
  Window w;
  // The cursor needs a cell to be seen, so a cluster of no width counts as 1 here, and at the end
  // of the text a space stands in.
  const int underWidth = at < clusters.size() ? std::max(clusters[at].width, 1) : 1;
  w.under = at < clusters.size() ? std::string(t.substr(clusters[at].start, clusters[at].end - clusters[at].start)) : " ";
  int room = std::max(cells - underWidth, 0);
  // As much before the cursor as fits, then as much after it.
  size_t first = at;
  while (first > 0 && clusters[first - 1].width <= room) room -= clusters[--first].width;
  const size_t beforeEnd = at < clusters.size() ? clusters[at].start : text_.size();
  // `first` equals clusters.size() only when the cursor is at the end and no cluster before it was
  // taken; `before` is then empty.
  const size_t beforeStart = first < clusters.size() ? clusters[first].start : beforeEnd;
  w.before = std::string(t.substr(beforeStart, beforeEnd - beforeStart));
  if (at < clusters.size()) {
    size_t last = at + 1;
    while (last < clusters.size() && clusters[last].width <= room) room -= clusters[last++].width;
    const size_t afterStart = clusters[at].end;
    const size_t afterEnd = last < clusters.size() ? clusters[last].start : text_.size();
    w.after = std::string(t.substr(afterStart, afterEnd - afterStart));
  }
  return w;
}

}  // namespace tui

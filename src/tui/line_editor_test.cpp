#include "tui/line_editor.h"

#include <gtest/gtest.h>

#include <vector>

namespace tui {
namespace {

// The line with "|" where the cursor stands.
std::string shown(const LineEditor& e) {
  std::string s = e.text();
  s.insert(e.cursor(), "|");
  return s;
}

// A line holding `marked` without its "|", the cursor where the "|" was.
LineEditor lineAt(const std::string& marked) {
  const size_t bar = marked.find('|');
  LineEditor e(marked.substr(0, bar) + marked.substr(bar + 1));
  e.handle("home");
  while (e.cursor() < bar && e.handle("right")) {
  }
  return e;
}

TEST(LineEditor, EditingKeys) {
  struct Case {
    std::string start;
    std::vector<std::string> keys;
    std::string want;
  };
  const std::string e = "\u00e9";            // é, two bytes
  const std::string cafe = "cafe\u0301";      // e and a combining acute: one character
  const std::string wide = "\u6587\u5b57";    // two wide characters
  const Case cases[] = {
      {"|", {"a", "b", "c"}, "abc|"},
      {"ab|", {" ", "x"}, "ab x|"},
      {"a|c", {"b"}, "ab|c"},
      {"abc|", {"backspace"}, "ab|"},
      {"|abc", {"backspace"}, "|abc"},
      {"a|bc", {"delete"}, "a|c"},
      {"abc|", {"delete"}, "abc|"},
      {"abc|", {"left", "left"}, "a|bc"},
      {"|abc", {"left"}, "|abc"},
      {"abc|", {"right"}, "abc|"},
      {"ab|c", {"home"}, "|abc"},
      {"a|bc", {"end"}, "abc|"},
      {"ab|c", {"ctrl+a"}, "|abc"},
      {"a|bc", {"ctrl+e"}, "abc|"},
      {"--quality 85 --res|ize", {"ctrl+u"}, "|ize"},
      {"--quality 85 --res|ize", {"ctrl+k"}, "--quality 85 --res|"},
      {"--quality 85  |", {"ctrl+w"}, "--quality |"},
      {"--quality 85|", {"ctrl+w", "ctrl+w"}, "|"},
      {"ab|", {"[cd ef]"}, "abcd ef|"},
      {"ab|", {"[]"}, "ab|"},
      {"|", {"["}, "[|"},
      // Whole characters move and go, never a byte of one.
      {"a" + e + "|", {"backspace"}, "a|"},
      {"a" + e + "|", {"left"}, "a|" + e},
      {"|" + e + "b", {"right"}, e + "|b"},
      {"|" + e + "b", {"delete"}, "|b"},
      {cafe + "|", {"backspace"}, "caf|"},
      {cafe + "|", {"left"}, "caf|e\u0301"},
      {wide + "|", {"left", "backspace"}, "|\u5b57"},
      // Keys that are not editing keys, controls and reordering characters change nothing.
      {"ab|", {"up", "enter", "esc", "tab", "ctrl+x", "alt+b", "\x1b", "\t"}, "ab|"},
      {"ab|", {"[x\x1b[2Jy\nz]"}, "abx[2Jyz|"},
      {"ab|", {"\u202e"}, "ab|"},
      {"ab|", {"[\xff\xfe]"}, "ab|"},
  };
  for (const Case& c : cases) {
    LineEditor ed = lineAt(c.start);
    ASSERT_EQ(shown(ed), c.start) << "set-up";
    for (const std::string& k : c.keys) ed.handle(k);
    EXPECT_EQ(shown(ed), c.want) << c.start;
  }
}

TEST(LineEditor, HandleTellsEditingKeysFromOthers) {
  LineEditor ed("ab");
  for (const char* k : {"x", " ", "backspace", "delete", "left", "right", "home", "end", "ctrl+u", "ctrl+w", "[p]"})
    EXPECT_TRUE(ed.handle(k)) << k;
  for (const char* k : {"enter", "esc", "up", "down", "tab", "pgdown", "ctrl+c", "alt+x"}) EXPECT_FALSE(ed.handle(k)) << k;
}

TEST(LineEditor, HoldsAtMostItsBound) {
  LineEditor ed(std::string(LineEditor::kMaxBytes - 1, 'a'));
  ed.handle("\u00e9");  // two bytes: one too many
  EXPECT_EQ(ed.text().size(), LineEditor::kMaxBytes - 1);
  ed.handle("b");
  EXPECT_EQ(ed.text().size(), LineEditor::kMaxBytes);
  ed.handle("[" + std::string(100, 'c') + "]");
  EXPECT_EQ(ed.text().size(), LineEditor::kMaxBytes);
}

TEST(LineEditor, WindowKeepsTheCursorInView) {
  struct Case {
    std::string marked;
    int cells;
    std::string before, under, after;
  };
  const Case cases[] = {
      {"abc|", 10, "abc", " ", ""},
      {"a|bc", 10, "a", "b", "c"},
      {"abcdefgh|", 4, "fgh", " ", ""},                // the head is cut at the end of a long line
      {"|abcdefgh", 4, "", "a", "bcd"},                // the tail is cut at its start
      {"abc|defgh", 4, "abc", "d", ""},
      {"\u6587\u5b57|", 4, "\u5b57", " ", ""},   // a wide character that does not fit whole is left out
      {"\u6587|\u5b57", 4, "\u6587", "\u5b57", ""},
  };
  for (const Case& c : cases) {
    LineEditor::Window w = lineAt(c.marked).window(c.cells);
    EXPECT_EQ(w.before, c.before) << c.marked;
    EXPECT_EQ(w.under, c.under) << c.marked;
    EXPECT_EQ(w.after, c.after) << c.marked;
  }
}

}  // namespace
}  // namespace tui

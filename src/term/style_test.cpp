/*
 * Checks terminal text layout from the bottom up: cell measurement, cutting, wrapping, then
 * whole-style rendering and stacking of blocks. Most expectations compare exact bytes, so a change
 * in the order of SGR codes or in where a reset falls fails here even if a terminal would show the
 * same picture. The tests share only the constant kRed and can run in any order.
 */
#include "term/style.h"

#include <gtest/gtest.h>

namespace term {
namespace {

const std::string kRed = "\x1b[38;2;255;0;0m";

TEST(LineWidth, CountsCellsAndSkipsEscapes) {
  // "a\xff" is split from "b" because a hex escape takes as many hex digits as follow and would
  // swallow the b.
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {kRed + "abc" + "\x1b[0m", 3},
      {"\u2500\u2500", 2},            // box drawing: one cell each
      {"\U0001F4C4 x", 4},             // wide emoji
      {"\u4e2d\u6587", 4},             // CJK
      {"e\u0301", 1},                  // combining accent joins its letter
      {"\u2764\ufe0f", 2},             // emoji presentation selector widens
      {"\x1b]0;title\a" "ab", 2},      // OSC skipped
      {"a\xff" "b", 3},                // a stray byte takes one cell
  };
  for (const Case& c : cases) EXPECT_EQ(lineWidth(c.text), c.width) << c.text;
  // The final newline yields an empty last line, which doesn't lower the maximum of 4.
  EXPECT_EQ(displayWidth("ab\nabcd\n"), 4);
}

TEST(ClipLine, CutsAtCellsKeepingEscapes) {
  // The reset stands after the cut text yet survives, so a cut line can't leak its colour.
  EXPECT_EQ(clipLine(kRed + "abcdef\x1b[0m", 3), kRed + "abc\x1b[0m");
  EXPECT_EQ(clipLine("a\u4e2d" "b", 2), "a");  // the wide character would straddle the edge
  EXPECT_EQ(clipLine("abc", 10), "abc");
  EXPECT_EQ(clipLine("abc", 0), "");
}

// The space at a break is dropped. An overlong word starts on a fresh line: at 4 cells "a
// bcdefghij" leaves "a" alone, then breaks the word after each fourth letter.
TEST(WrapText, BreaksAtSpacesAndInsideLongWords) {
  struct Case {
    std::string text;
    int cells;
    std::string want;
  } cases[] = {
      {"hello world", 20, "hello world"},
      {"hello world", 5, "hello\nworld"},
      {"hello world", 8, "hello\nworld"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"a bcdefghij", 4, "a\nbcde\nfghi\nj"},
      {"ab\ncd ef", 2, "ab\ncd\nef"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapText(c.text, c.cells), c.want) << c.text;
}

TEST(WrapText, ReopensTheActiveStyleOnTheNextLine) {
  EXPECT_EQ(wrapText(kRed + "aaa bbb\x1b[0m", 3), kRed + "aaa\x1b[0m\n" + kRed + "bbb\x1b[0m");
}

TEST(Style, RendersAttributesAndColours) {
  Style s = Style().foreground(Color::hex(0xf472b6)).background(Color::hex(0x010203)).bold().italic();
  // All attributes share one sequence, in the order bold, italic, foreground, background; 0xf472b6
  // becomes 244;114;182.
  EXPECT_EQ(s.render("x"), "\x1b[1;3;38;2;244;114;182;48;2;1;2;3mx\x1b[0m");
  EXPECT_EQ(Style().render("plain"), "plain");
  // Empty text gives no bytes at all, not an empty pair of sequences.
  EXPECT_EQ(s.render(""), "");
}

TEST(Style, IsAValue) {
  Style base = Style().bold();
  Style withBg = base.background(Color::hex(0xffffff));
  EXPECT_FALSE(base.bg().has_value());
  EXPECT_TRUE(withBg.bg().has_value());
}

TEST(Style, WidthAlignmentAndPaddingUseTheBackgroundOnly) {
  const Style bgOnly = Style().background(Color::hex(0x000000));
  const std::string b = "\x1b[48;2;0;0;0m";
  const std::string r = "\x1b[0m";
  Style s = Style().bold().background(Color::hex(0x000000));
  // "ab" fills 2 of 5 cells; the 3 spare ones get their own sequence without the bold.
  EXPECT_EQ(s.width(5).render("ab"), "\x1b[1;48;2;0;0;0mab" + r + b + "   " + r);
  EXPECT_EQ(s.width(5).align(Align::Right).render("ab"), b + "   " + r + "\x1b[1;48;2;0;0;0mab" + r);
  // Centring puts the odd spare cell on the right.
  EXPECT_EQ(bgOnly.width(6).align(Align::Center).render("ab"), b + "  " + r + b + "ab" + r + b + "  " + r);
  EXPECT_EQ(bgOnly.width(5).align(Align::Center).render("ab"), b + " " + r + b + "ab" + r + b + "  " + r);
  // Arguments run top, right, bottom, left: one space before the text, two after.
  EXPECT_EQ(bgOnly.padding(0, 2, 0, 1).render("ab"), b + " " + r + b + "ab" + r + b + "  " + r);
  // The top padding row is as wide as the text, 2 cells.
  EXPECT_EQ(bgOnly.padding(1, 0, 0, 0).render("ab"), b + "  " + r + "\n" + b + "ab" + r);
}

TEST(Style, WidthWrapsAndMaxWidthCuts) {
  // Seven cells don't fit in 5, so each word gets a line, filled from 3 to 5 cells.
  EXPECT_EQ(Style().width(5).render("aaa bbb"), "aaa  \nbbb  ");
  EXPECT_EQ(Style().width(3).render("abcdef"), "abc\ndef");
  // Unlike width, maxWidth drops the rest instead of wrapping it.
  EXPECT_EQ(Style().maxWidth(3).render("abcdef"), "abc");
}

TEST(JoinVertical, PadsWithPlainSpaces) {
  EXPECT_EQ(joinVertical({"ab", "abcd\nx"}), "ab  \nabcd\nx   ");
}

}  // namespace
}  // namespace term

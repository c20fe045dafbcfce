/*
 * Checks the styling functions against exact strings, escape bytes included, so a change in the
 * order of SGR codes or in where a reset falls fails here even if the screen would look the same.
 * Tables of cases cover measuring, wrapping, colour depth and colour reduction; single
 * expectations cover clipping, layout and the value behaviour of Style. The tests share no
 * changing state and can run in any order.
 */
#include "term/style.h"

#include <gtest/gtest.h>

namespace term {
namespace {

// The same bytes that Style writes for a 24-bit red foreground.
const std::string kRed = "\x1b[38;2;255;0;0m";

TEST(LineWidth, CountsCellsAndSkipsEscapes) {
  // The split literal in the stray byte case is needed: in "\xffb" the "b" would be read as one
  // more hex digit.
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
  // The final "\n" adds an empty third line, which must not affect the maximum.
  EXPECT_EQ(displayWidth("ab\nabcd\n"), 4);
}

TEST(ClipLine, CutsAtCellsKeepingEscapes) {
  // The reset lies beyond the cut and must still come through, or the red would run on into
  // whatever is drawn next.
  EXPECT_EQ(clipLine(kRed + "abcdef\x1b[0m", 3), kRed + "abc\x1b[0m");
  EXPECT_EQ(clipLine("a\u4e2d" "b", 2), "a");  // the wide character would straddle the edge
  EXPECT_EQ(clipLine("abc", 10), "abc");
  // No cells means no text at all, not even the first character.
  EXPECT_EQ(clipLine("abc", 0), "");
}

// At 8 cells "hello" would leave room for part of "world", yet the word moves down whole.
// "bcdefghij" fits on no line of 4, so it starts on a fresh line and is then broken every 4 cells.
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
  // The first reset is added by the break, the second comes from the input. The last line gets no
  // extra reset, and the space at the break is gone.
  EXPECT_EQ(wrapText(kRed + "aaa bbb\x1b[0m", 3), kRed + "aaa\x1b[0m\n" + kRed + "bbb\x1b[0m");
}

TEST(Style, RendersAttributesAndColours) {
  Style s = Style().foreground(Color::hex(0xf472b6)).background(Color::hex(0x010203)).bold().italic();
  // Attributes come first, then foreground, then background, all in one sequence; 0xf472b6 is
  // written as 244;114;182.
  EXPECT_EQ(s.render("x"), "\x1b[1;3;38;2;244;114;182;48;2;1;2;3mx\x1b[0m");
  EXPECT_EQ(Style().render("plain"), "plain");
  // With no width or padding there is nothing to paint, so not even an opening sequence may
  // appear.
  EXPECT_EQ(s.render(""), "");
}

// A setter that changed its own object would give `base` a background too.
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
  // Two cells of text in a width of 5 leave 3 spare, painted in a sequence of their own without
  // the bold.
  EXPECT_EQ(s.width(5).render("ab"), "\x1b[1;48;2;0;0;0mab" + r + b + "   " + r);
  EXPECT_EQ(s.width(5).align(Align::Right).render("ab"), b + "   " + r + "\x1b[1;48;2;0;0;0mab" + r);
  // Centring puts the odd spare cell on the right.
  EXPECT_EQ(bgOnly.width(6).align(Align::Center).render("ab"), b + "  " + r + b + "ab" + r + b + "  " + r);
  // 3 spare cells split as 3 / 2 = 1 on the left and the other 2 on the right.
  EXPECT_EQ(bgOnly.width(5).align(Align::Center).render("ab"), b + " " + r + b + "ab" + r + b + "  " + r);
  EXPECT_EQ(bgOnly.padding(0, 2, 0, 1).render("ab"), b + " " + r + b + "ab" + r + b + "  " + r);
  // The top padding line is as wide as the block, here the 2 cells of "ab", though no width is
  // set.
  EXPECT_EQ(bgOnly.padding(1, 0, 0, 0).render("ab"), b + "  " + r + "\n" + b + "ab" + r);
}

TEST(Style, WidthWrapsAndMaxWidthCuts) {
  // 3 + 1 + 3 = 7 cells exceed 5, so the text breaks at the space and each line is filled up to 5.
  // A plain style adds spaces but no sequences.
  EXPECT_EQ(Style().width(5).render("aaa bbb"), "aaa  \nbbb  ");
  EXPECT_EQ(Style().width(3).render("abcdef"), "abc\ndef");
  EXPECT_EQ(Style().maxWidth(3).render("abcdef"), "abc");
}

TEST(JoinVertical, PadsWithPlainSpaces) {
  // The widest line of any block, "abcd", sets the width for lines of the other blocks as well.
  EXPECT_EQ(joinVertical({"ab", "abcd\nx"}), "ab  \nabcd\nx   ");
}

}  // namespace
}  // namespace term

namespace term {
namespace {

// An unrecognised COLORTERM such as "yes" is passed over and TERM decides, while a recognised one
// lifts even a plain "xterm" to 24-bit.
TEST(ColorDepthOf, FollowsTheEnvironment) {
  struct Case {
    const char *noColor, *term, *colorTerm;
    ColorDepth want;
  } cases[] = {
      {nullptr, "xterm-256color", nullptr, ColorDepth::indexed256},
      {nullptr, "xterm-256color", "truecolor", ColorDepth::truecolor},
      {nullptr, "xterm", "24bit", ColorDepth::truecolor},
      {nullptr, "screen-256color", "yes", ColorDepth::indexed256},
      {nullptr, "xterm", nullptr, ColorDepth::basic16},
      {nullptr, "linux", "", ColorDepth::basic16},
      {nullptr, nullptr, nullptr, ColorDepth::basic16},
      {"1", "xterm-256color", "truecolor", ColorDepth::none},
      {"", "xterm-256color", "truecolor", ColorDepth::truecolor},  // set but empty: no effect
      {nullptr, "dumb", "truecolor", ColorDepth::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colorDepthOf(c.noColor, c.term, c.colorTerm), c.want)
        << (c.noColor ? c.noColor : "-") << " " << (c.term ? c.term : "-") << " " << (c.colorTerm ? c.colorTerm : "-");
}

// Inexact cases turn on squared distance. 0xfdf6ef is 290 from grey 255 and 341 from white 231.
// 0x2d1f14 is 362 from grey 234 and 422 from 235. Among the basic colours 0xf472b6 is 15046 from 5
// and 15659 from 7, a narrow margin that a different distance formula could reverse.
TEST(Reduce, GivesTheNearestColourTheTerminalShows) {
  struct Case {
    uint32_t rgb;
    ColorDepth depth;
    Color want;
  } cases[] = {
      {0x000000, ColorDepth::indexed256, Color::indexed(16)},
      {0xffffff, ColorDepth::indexed256, Color::indexed(231)},
      {0xff0000, ColorDepth::indexed256, Color::indexed(196)},
      {0x5f87af, ColorDepth::indexed256, Color::indexed(67)},   // a cube colour exactly
      {0x808080, ColorDepth::indexed256, Color::indexed(244)},  // a grey of the ramp exactly
      {0xfdf6ef, ColorDepth::indexed256, Color::indexed(255)},  // the light page: the ramp's lightest grey
      {0x2d1f14, ColorDepth::indexed256, Color::indexed(234)},
      {0x000000, ColorDepth::basic16, Color::basic(0)},
      {0xffffff, ColorDepth::basic16, Color::basic(15)},
      {0xff0000, ColorDepth::basic16, Color::basic(9)},
      {0xcd0000, ColorDepth::basic16, Color::basic(1)},
      {0x7f7f7f, ColorDepth::basic16, Color::basic(8)},
      {0x2d1f14, ColorDepth::basic16, Color::basic(0)},
      {0xf472b6, ColorDepth::basic16, Color::basic(5)},
      {0xf472b6, ColorDepth::truecolor, Color::hex(0xf472b6)},
  };
  for (const Case& c : cases) {
    // No `avoid` is passed, so the table checks the plain nearest match; exclusion is checked
    // below.
    const Color got = reduce(Color::hex(c.rgb), c.depth);
    EXPECT_TRUE(got == c.want) << std::hex << c.rgb << " gave kind " << static_cast<int>(got.kind) << " index "
                               << std::dec << static_cast<int>(got.index);
  }
  EXPECT_TRUE(reduce(Color::indexed(67), ColorDepth::basic16) == Color::indexed(67)) << "only 24-bit colours are reduced";
  EXPECT_TRUE(reduce(Color::hex(0xf8f0e6), ColorDepth::indexed256) == Color::indexed(255));
  // Grey 255 is nearest at 168. With it excluded, cube entry 230 at 499 beats the next grey, 254,
  // at 548, so the choice crosses from the ramp to the cube.
  EXPECT_TRUE(reduce(Color::hex(0xf8f0e6), ColorDepth::indexed256, Color::indexed(255)) == Color::indexed(230)) << "the next nearest";
  EXPECT_TRUE(reduce(Color::hex(0xf8f0e6), ColorDepth::basic16, Color::basic(15)) == Color::basic(7));
}

TEST(Style, WritesEachKindOfColour) {
  EXPECT_EQ(Style().foreground(Color::hex(0x102030)).sgr(), "\x1b[38;2;16;32;48m");
  EXPECT_EQ(Style().foreground(Color::indexed(196)).background(Color::indexed(16)).sgr(), "\x1b[38;5;196;48;5;16m");
  EXPECT_EQ(Style().foreground(Color::basic(1)).background(Color::basic(7)).sgr(), "\x1b[31;47m");
  // Bright colours use their own code ranges: 9 becomes 91 and, as a background, 15 becomes 107.
  EXPECT_EQ(Style().foreground(Color::basic(9)).background(Color::basic(15)).sgr(), "\x1b[91;107m");
  EXPECT_EQ(Style().bold().reverse().sgr(), "\x1b[1;7m");
}

}  // namespace
}  // namespace term

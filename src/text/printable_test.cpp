#include "text/printable.h"

#include <gtest/gtest.h>

namespace {

// Controls (C0, DEL, C1) and broken UTF-8 become "?" byte for byte; line
// feeds only when asked to stay; everything printable stays.
TEST(Printable, ControlsAndBrokenUtf8BecomeQuestionMarks) {
  struct Case {
    std::string in, screen, stream;
  } cases[] = {
      {"plain caf\xC3\xA9 \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\x1b]0;title\x07name", "?]0;title?name", "?]0;title?name"},
      {"\x1b[31mred\x1b[0m", "?[31mred?[0m", "?[31mred?[0m"},
      {"a\nb\rc\td\x7f", "a?b?c?d?", "a\nb?c?d?"},
      {"c1 \xC2\x9B" "31m", "c1 ??31m", "c1 ??31m"},
      {"\xff\xfe cut \xE2\x82", "?? cut ??", "?? cut ??"},
      {"lone \xED\xA0\x80", "lone ???", "lone ???"},
      {"nbsp \xC2\xA0 ok", "nbsp \xC2\xA0 ok", "nbsp \xC2\xA0 ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::printable(c.in), c.screen) << c.in;
    EXPECT_EQ(text::printable(c.in, true), c.stream) << c.in;
  }
}

// Names are one line that reads as stored: controls, broken UTF-8 and the
// characters that reorder or hide text are spelled out; the rest stays.
TEST(ShownName, SpellsOutWhatWouldBreakOrReorderTheLine) {
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"plain caf\xC3\xA9 \xF0\x9F\x98\x80.csv", "plain caf\xC3\xA9 \xF0\x9F\x98\x80.csv"},
      {"two\nlines.csv", "two\\nlines.csv"},
      {"a\rb\tc\x7f", "a\\rb\\tc\\u007f"},
      {"\x1b]0;title\x07t.csv", "\\u001b]0;title\\u0007t.csv"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoice\\u202efdp.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C \xE2\x80\xA8", "\\u2066x\\u2069 \\u200f \\u061c \\u2028"},
      {"c1 \xC2\x9B" "31m", "c1 \\u009b31m"},
      {"\xff cut \xE2\x82", "\\xff cut \\xe2\\x82"},
      {"back\\slash", "back\\slash"},
      {"nbsp \xC2\xA0 ok", "nbsp \xC2\xA0 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::shownName(c.in), c.shown) << c.in;
}

}  // namespace

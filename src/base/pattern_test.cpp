/*
 * Runs a table of glob patterns against names, checking both the match result and the malformed
 * flag.
 */
#include "base/pattern.h"

#include <gtest/gtest.h>

namespace {

using paths::matchPattern;

TEST(Pattern, Match) {
  // Every malformed row also expects no match. The accented row pins down that ? takes a whole
  // character, two UTF-8 bytes here, not one byte.
  struct Case { const char* pattern; const char* name; bool match; bool malformed; } cases[] = {
      {"*.png", "a.png", true, false},   {"*.png", ".c.png", true, false}, {"*.png", "b.PNG", false, false},
      {"?.png", "a.png", true, false},   {"?.png", "ab.png", false, false}, {"[a-c]x", "bx", true, false},
      {"[^a-c]x", "bx", false, false},   {"[^a-c]x", "dx", true, false},  {"\\*", "*", true, false},
      {"\\*", "a", false, false},        {"[a", "a", false, true},         {"a\\", "a", false, true},
      {"[]a]", "a", false, true},        {"*[", "x", false, true},         {"\u00e9?", "\u00e9\u00e8", true, false},
      {"a*b*c", "axxbyyc", true, false}, {"a*b", "a/b", false, false},
  };
  for (auto& c : cases) {
    // Reset for each case, so a flag set by one pattern cannot leak into the next.
    bool malformed = false;
    EXPECT_EQ(matchPattern(c.pattern, c.name, &malformed), c.match) << c.pattern << " " << c.name;
    EXPECT_EQ(malformed, c.malformed) << c.pattern;
  }
}

}  // namespace

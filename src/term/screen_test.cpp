/*
 * Looks into the bytes that draw returns for cursor moves, clears and text. Successive draws on
 * one Screen matter, since each is compared with the one before.
 */
#include "term/screen.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(Screen, RedrawsOnlyChangedLines) {
  Screen s;
  s.resize(10, 3);
  std::string first = s.draw("one\ntwo\nthree");
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("\x1b[1;1Hone\x1b[0m\x1b[K"), std::string::npos);
  EXPECT_NE(first.find("\x1b[3;1Hthree"), std::string::npos);

  EXPECT_EQ(s.draw("one\ntwo\nthree"), "");
  EXPECT_EQ(s.draw("one\nTWO\nthree"), "\x1b[2;1HTWO\x1b[0m\x1b[K");
  EXPECT_EQ(s.draw("one\nTWO"), "\x1b[3;1H\x1b[0m\x1b[K");  // a missing line is blanked
}

TEST(Screen, ClipsLinesAtTheWidthAndDropsLinesPastTheHeight) {
  Screen s;
  s.resize(4, 2);
  std::string out = s.draw("abcdefgh\nxy\nhidden");
  EXPECT_NE(out.find("\x1b[1;1Habcd\x1b[0m"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[1;1Habcd\x1b[0m\x1b[K"), std::string::npos);  // a full line is not cleared after
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  // The fifth letter of the first line also occurs in "hidden", so this one search covers both
  // cuts.
  EXPECT_EQ(out.find("e"), std::string::npos);
}

TEST(Screen, AResizeRedrawsEverything) {
  Screen s;
  s.resize(10, 2);
  (void)s.draw("a\nb");
  s.resize(12, 2);
  // The text is the same as before, so only the changed width can cause these rows.
  std::string out = s.draw("a\nb");
  EXPECT_NE(out.find("\x1b[1;1Ha"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2;1Hb"), std::string::npos);
}

}  // namespace
}  // namespace term

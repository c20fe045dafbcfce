/*
 * Checks the category colours with their fallback, and the painters both through the style's
 * properties and through the exact escape codes they produce.
 */
#include "theme/theme.h"

#include <gtest/gtest.h>

namespace theme {
namespace {

TEST(Theme, CategoryColors) {
  EXPECT_EQ(CategoryColor("spreadsheet"), Green);
  EXPECT_EQ(CategoryColor("data"), Green);
  EXPECT_EQ(CategoryColor("image"), Pink);
  EXPECT_EQ(CategoryColor("font"), Teal);
  EXPECT_EQ(CategoryColor("unknown"), TextDim);
  EXPECT_EQ(CategoryColor("anything"), TextDim);
  EXPECT_EQ(CategoryStyle(Blue).render("x"), Style().foreground(Blue).bold().render("x"));
}

TEST(Theme, PaintersLeaveTheNamedStylesAlone) {
  Style painted = Bg(TitleStyle);
  EXPECT_EQ(painted.bg(), PageBg);
  EXPECT_EQ(WBg(TitleStyle).bg(), HighlightBg);
  // Both painters have been given TitleStyle by now, so a missing background shows that they
  // worked on copies.
  EXPECT_FALSE(TitleStyle.bg().has_value());
  EXPECT_TRUE(painted.isBold());
  // The numbers are the palette bytes in decimal: 0xfdf6ef is 253, 246, 239.
  EXPECT_EQ(BgStr("a"), "\x1b[48;2;253;246;239ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[48;2;248;240;230ma\x1b[0m");
}

}  // namespace
}  // namespace theme

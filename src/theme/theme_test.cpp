/*
 * Pins the theme down by the exact escape sequences its styles render. The first tests rely on the
 * look built at start-up, without a call to use(); the later ones switch looks through use() and
 * hold a LookGuard, because the styles are globals shared by all tests in the process. Expected
 * numbers come from the palette constants in theme.h, so a changed colour there needs changes
 * here.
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
  EXPECT_FALSE(TitleStyle.bg().has_value());
  EXPECT_TRUE(painted.isBold());
  // The page 0xfdf6ef in decimal: fd = 253, f6 = 246, ef = 239.
  EXPECT_EQ(BgStr("a"), "\x1b[48;2;253;246;239ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[48;2;248;240;230ma\x1b[0m");
}

// Puts the default look back when a test ends.
struct LookGuard {
  // Runs on every way out of a test, so tests that expect the light 24-bit colours pass in
  // whatever order they run.
  ~LookGuard() { use(Look{}); }
};

TEST(Theme, WithoutColourReverseVideoAndBoldOnly) {
  LookGuard guard;
  use(Look{term::ColorDepth::none, false});
  EXPECT_EQ(BgStr("a"), "a");
  EXPECT_EQ(WBgStr("a"), "\x1b[7ma\x1b[0m");
  EXPECT_EQ(Bg(TitleStyle).render("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(Bg(MutedStyle).render("Name"), "\x1b[1mName\x1b[0m") << "headings bold";
  EXPECT_EQ(WBg(FileNameStyle).render("x"), "\x1b[1;7mx\x1b[0m");
  EXPECT_EQ(Bg(SelectedStyle).render("x"), "\x1b[1;7mx\x1b[0m");
  EXPECT_EQ(Bg(HintStyle).render("x"), "\x1b[3mx\x1b[0m");
  EXPECT_EQ(CategoryStyle(CategoryColor("image")).render("x"), "\x1b[1mx\x1b[0m");
  // The padding is rendered apart from the label: two reversed cells on each side without bold,
  // and only the label bold.
  EXPECT_EQ(ButtonStyle.render("c"), "\x1b[7m  \x1b[0m\x1b[1;7mc\x1b[0m\x1b[7m  \x1b[0m");
}

TEST(Theme, TheDarkVariantAndTheReducedDepths) {
  LookGuard guard;
  use(Look{term::ColorDepth::truecolor, true});
  EXPECT_EQ(BgStr("a"), "\x1b[48;2;33;25;18ma\x1b[0m");
  EXPECT_EQ(Bg(FileNameStyle).render("a"), "\x1b[1;38;2;243;232;220;48;2;33;25;18ma\x1b[0m");
  EXPECT_EQ(CategoryColor("image"), Pink) << "the accents stay";
  // Each use() replaces the look before it, so the guard's single reset at the end is enough.
  use(Look{term::ColorDepth::indexed256, false});
  EXPECT_EQ(BgStr("a"), "\x1b[48;5;255ma\x1b[0m");
  EXPECT_EQ(Bg(TargetStyle).render("a"), "\x1b[38;5;234;48;5;255ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[48;5;230ma\x1b[0m") << "the cursor row stays apart from the page";
  use(Look{term::ColorDepth::indexed256, true});
  EXPECT_EQ(BgStr("a"), "\x1b[48;5;234ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[48;5;235ma\x1b[0m");
  use(Look{term::ColorDepth::basic16, false});
  // In 16 colours the page is bright white (107) and the highlight plain white (47); on the dark
  // page below they are black (40) and bright black (100).
  EXPECT_EQ(Bg(TargetStyle).render("a"), "\x1b[30;107ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[47ma\x1b[0m");
  use(Look{term::ColorDepth::basic16, true});
  EXPECT_EQ(BgStr("a"), "\x1b[40ma\x1b[0m");
  EXPECT_EQ(WBgStr("a"), "\x1b[100ma\x1b[0m");
  EXPECT_EQ(look().depth, term::ColorDepth::basic16);
}

TEST(Theme, IsDark) {
  EXPECT_TRUE(isDark(Color::hex(0x000000)));
  EXPECT_TRUE(isDark(Color::hex(0x1e1e1e)));
  EXPECT_TRUE(isDark(Color::hex(0x002b36)));  // a dark blue-green page
  // Green weighs about ten times as much as blue, so full blue is dark and full green, below, is
  // not.
  EXPECT_TRUE(isDark(Color::hex(0x0000ff)));  // pure blue is dim
  EXPECT_FALSE(isDark(Color::hex(0xfdf6ef)));
  EXPECT_FALSE(isDark(Color::hex(0xffffff)));
  EXPECT_FALSE(isDark(Color::hex(0x00ff00)));
}

}  // namespace
}  // namespace theme

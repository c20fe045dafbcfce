/*
 * Keeps one current look as file-level state and derives every named style from it. use() stores
 * the look, picks the light or dark palette, lowers its colours to the terminal's depth and then
 * has build() reassign the public styles. The painters and the category lookup read the same state
 * when called, so they follow the latest use(), while a Style copied earlier keeps its old
 * colours. No lock guards this state, so use() has to finish before another thread reads it.
 */
#include "theme/theme.h"

namespace theme {
namespace {

// kLight, kDark and reduced() fill this by position and every field is a Color, so a swapped pair
// would still compile; change the order in all of them together.
struct Palette {
  Color pink, violet, blue, green, orange, teal, text, textMuted, textDim, red, border, pageBg, highlightBg, white;
};

constexpr Palette kLight{Pink, Violet, Blue, Green, Orange, Teal, Text, TextMuted, TextDim, Red, Border, PageBg, HighlightBg, White};
constexpr Palette kDark{Pink,           Violet,          Blue,       Green,        Orange,       Teal,
                        dark::Text,     dark::TextMuted, dark::TextDim, Red,       dark::Border, dark::PageBg,
                        dark::HighlightBg, White};

Look g_look;
Palette g_palette = kLight;
bool g_colour = true;

// Lowers each colour on its own, then compares page and highlight as lowered, since two different
// 24-bit colours can end up the same.
Palette reduced(const Palette& p, term::ColorDepth depth) {
  auto r = [depth](Color c) { return term::reduce(c, depth); };
  Palette out{r(p.pink),      r(p.violet), r(p.blue),  r(p.green),  r(p.orange), r(p.teal),   r(p.text),
              r(p.textMuted), r(p.textDim), r(p.red), r(p.border), r(p.pageBg), r(p.highlightBg), r(p.white)};
  // The cursor row must stand out from the page, however few the colours.
  if (out.highlightBg == out.pageBg) out.highlightBg = term::reduce(p.highlightBg, depth, out.pageBg);
  return out;
}

void build() {
  const Palette& p = g_palette;
  const bool c = g_colour;
  auto fg = [c](Color col) { return c ? Style().foreground(col) : Style(); };
  TitleStyle = fg(p.pink).bold();
  MutedStyle = c ? fg(p.textMuted) : Style().bold();  // headings and counts
  HintStyle = fg(p.textDim).italic();
  BorderStyle = fg(p.border);
  FileNameStyle = fg(p.text).bold();
  SizeStyle = fg(p.textDim);
  ActiveStyle = fg(p.pink).bold();
  TargetStyle = fg(p.text);
  IdleStyle = fg(p.textDim).italic();
  ConvertingStyle = fg(p.pink).bold();
  SuccessStyle = fg(p.green).bold();
  ErrorStyle = fg(p.red).bold();
  ButtonStyle = (c ? Style().foreground(p.white).background(p.pink) : Style().reverse()).bold().padding(0, 2, 0, 2);
  PageBgStyle = c ? Style().background(p.pageBg) : Style();
  HighlightBgStyle = c ? Style().background(p.highlightBg) : Style().reverse();
  CursorStyle = c ? Style().foreground(p.text).background(p.pageBg).reverse() : Style().reverse();
  // Copies SuccessStyle, so it has to stay below that assignment.
  SelectedStyle = c ? SuccessStyle : Style().bold().reverse();
}

}  // namespace

Style TitleStyle, MutedStyle, HintStyle, BorderStyle, FileNameStyle, SizeStyle, ActiveStyle, TargetStyle, IdleStyle,
    ConvertingStyle, SuccessStyle, ErrorStyle, ButtonStyle, PageBgStyle, HighlightBgStyle, CursorStyle, SelectedStyle;

namespace {
// Gives the styles their default look during static initialization. Objects of one file are
// initialized in order of definition, so this stays below the styles; above them, their
// constructors could undo what build() assigned.
const bool kBuilt = (build(), true);
}  // namespace

void use(Look look) {
  g_look = look;
  // build() reads g_colour and g_palette, not `look`, so both are set first.
  g_colour = look.depth != term::ColorDepth::none;
  g_palette = reduced(look.dark ? kDark : kLight, look.depth);
  build();
}

Look look() { return g_look; }

bool isDark(Color c) {
  // Pure blue gives 0.0722 * 255 = 18.4 and counts as dark; pure green gives 182.4 and does not.
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 127.5;
}

Style Bg(const Style& s) { return g_colour ? s.background(g_palette.pageBg) : s; }
Style WBg(const Style& s) { return g_colour ? s.background(g_palette.highlightBg) : s.reverse(); }
std::string BgStr(std::string_view text) { return PageBgStyle.render(text); }
std::string WBgStr(std::string_view text) { return HighlightBgStyle.render(text); }

Color CategoryColor(std::string_view category) {
  const Palette& p = g_palette;
  struct Entry {
    std::string_view category;
    Color color;
  };
  const Entry table[] = {
      {"image", p.pink}, {"document", p.blue}, {"audio", p.violet}, {"video", p.orange},
      {"data", p.green}, {"spreadsheet", p.green}, {"font", p.teal},
  };
  for (const Entry& e : table)
    if (e.category == category) return e.color;
  return p.textDim;
}

Style CategoryStyle(Color c) { return g_colour ? Style().foreground(c).bold() : Style().bold(); }

}  // namespace theme

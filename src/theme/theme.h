// The look of the interactive screen: the palette (a light page, and a dark
// variant of the same hues for a dark terminal), the named text styles, the
// colour of each file category and the painters that put the page or
// highlight background under a style or a text. use() builds the styles for
// the terminal's colour depth and background once, before the first frame;
// they are read-only after. Without colour, the cursor row and the selection
// are in reverse video and headings bold.
#pragma once

#include "term/style.h"

#include <string>
#include <string_view>

namespace theme {

using term::Color;
using term::Style;

// The light palette, the default.
inline constexpr Color Pink = Color::hex(0xf472b6);
inline constexpr Color Violet = Color::hex(0xa78bfa);
inline constexpr Color Blue = Color::hex(0x60a5fa);
inline constexpr Color Green = Color::hex(0x34d399);
inline constexpr Color Orange = Color::hex(0xfb923c);
inline constexpr Color Teal = Color::hex(0x2dd4bf);
inline constexpr Color Text = Color::hex(0x2d1f14);
inline constexpr Color TextMuted = Color::hex(0x8b7355);
inline constexpr Color TextDim = Color::hex(0xbfa98a);
inline constexpr Color Red = Color::hex(0xf43f5e);
inline constexpr Color Border = Color::hex(0xe8e0d4);
inline constexpr Color PageBg = Color::hex(0xfdf6ef);
inline constexpr Color HighlightBg = Color::hex(0xf8f0e6);
inline constexpr Color White = Color::hex(0xffffff);

// The dark variant: the same accents; the page, the text and the greys
// keep their hue with the lightness turned over.
namespace dark {
inline constexpr Color Text = Color::hex(0xf3e8dc);
inline constexpr Color TextMuted = Color::hex(0xb39b7f);
inline constexpr Color TextDim = Color::hex(0x85705a);
inline constexpr Color Border = Color::hex(0x3d3126);
inline constexpr Color PageBg = Color::hex(0x211912);
inline constexpr Color HighlightBg = Color::hex(0x30251b);
}  // namespace dark

// What the screen is drawn for.
struct Look {
  term::ColorDepth depth = term::ColorDepth::truecolor;
  bool dark = false;  // the terminal's background is dark
};

// Builds every style below for `look`. Called before the first frame;
// until then the styles are those of the light page in 24-bit colour.
void use(Look look);
// The look in use.
Look look();

// True for a background a dark variant suits (relative luminance below one half).
bool isDark(Color background);

extern Style TitleStyle;
extern Style MutedStyle;
extern Style HintStyle;
extern Style BorderStyle;
extern Style FileNameStyle;
extern Style SizeStyle;
extern Style ActiveStyle;
extern Style TargetStyle;
extern Style IdleStyle;
extern Style ConvertingStyle;
extern Style SuccessStyle;
extern Style ErrorStyle;
extern Style ButtonStyle;
extern Style PageBgStyle;
extern Style HighlightBgStyle;
extern Style CursorStyle;    // the cursor of a line being typed
extern Style SelectedStyle;  // the mark of a selected row

// A copy of `s` on the page background.
Style Bg(const Style& s);
// A copy of `s` on the highlight background (in reverse video without colour).
Style WBg(const Style& s);
// `text` on the page background, no other attribute.
std::string BgStr(std::string_view text);
// `text` on the highlight background, no other attribute.
std::string WBgStr(std::string_view text);

// The colour of a category in the look in use; TextDim's for "unknown" and anything else.
Color CategoryColor(std::string_view category);
// A style with foreground `c`, bold (bold alone without colour).
Style CategoryStyle(Color c);

}  // namespace theme

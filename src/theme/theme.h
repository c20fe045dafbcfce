// The look of the interactive screen: the palette, the named text styles,
// the colour of each file category and the painters that put the page or
// highlight background under a style or a text. Built once, read-only after.
#pragma once

#include "term/style.h"

#include <string>
#include <string_view>

namespace theme {

using term::Color;
using term::Style;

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

extern const Style TitleStyle;
extern const Style MutedStyle;
extern const Style HintStyle;
extern const Style BorderStyle;
extern const Style FileNameStyle;
extern const Style SizeStyle;
extern const Style ActiveStyle;
extern const Style TargetStyle;
extern const Style IdleStyle;
extern const Style ConvertingStyle;
extern const Style SuccessStyle;
extern const Style ErrorStyle;
extern const Style ButtonStyle;
extern const Style PageBgStyle;
extern const Style HighlightBgStyle;
extern const Style CursorStyle;  // the cursor of a line being typed

// A copy of `s` on the page background.
Style Bg(const Style& s);
// A copy of `s` on the highlight background.
Style WBg(const Style& s);
// `text` on the page background, no other attribute.
std::string BgStr(std::string_view text);
// `text` on the highlight background, no other attribute.
std::string WBgStr(std::string_view text);

// The colour of a category; TextDim for "unknown" and anything else.
Color CategoryColor(std::string_view category);
// A style with foreground `c`, bold.
Style CategoryStyle(Color c);

}  // namespace theme

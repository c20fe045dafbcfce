// Terminal styling: a Style value (colours, bold, italic, reverse, padding,
// width, maximum width with word wrap, alignment) that wraps text in SGR
// sequences, and display-width measurement that skips escape sequences and
// counts cells by the Unicode tables of text/unicode.h. Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// A colour as a terminal is told it: 24-bit, one of the 256 indexed colours,
// or one of the 16 basic ones (0 to 7, bright 8 to 15).
struct Color {
  enum class Kind : uint8_t { rgb, indexed, basic };
  uint8_t r = 0, g = 0, b = 0;
  Kind kind = Kind::rgb;
  uint8_t index = 0;  // for indexed and basic
  // From 0xRRGGBB.
  static constexpr Color hex(uint32_t rgb) {
    return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
  }
  static constexpr Color indexed(uint8_t n) { return Color{0, 0, 0, Kind::indexed, n}; }
  static constexpr Color basic(uint8_t n) { return Color{0, 0, 0, Kind::basic, n}; }
  bool operator==(const Color&) const = default;
};

// What colours a terminal shows: none at all, the 16 basic ones, the 256
// indexed ones, or 24-bit colour.
enum class ColorDepth { none, basic16, indexed256, truecolor };

// The depth an environment asks for: none when NO_COLOR is set and not empty
// or TERM is "dumb"; 24-bit when COLORTERM is "truecolor" or "24bit"; 256
// when TERM names "256color"; 16 otherwise. A null pointer is an unset variable.
ColorDepth colorDepthOf(const char* noColor, const char* term, const char* colorTerm);

// The nearest colour a terminal of `depth` shows to 24-bit `c` (`c` itself
// for truecolor and none): of the 256, the 6x6x6 cube and the grey ramp
// (16 to 255, as xterm draws them); of the 16, xterm's default basic colours.
// With `avoid`, the nearest other than it (two backgrounds that must stay apart).
Color reduce(Color c, ColorDepth depth, std::optional<Color> avoid = std::nullopt);

enum class Align { Left, Center, Right };

// A value: every setter returns a changed copy and leaves the original alone.
class Style {
 public:
  Style foreground(Color c) const { Style s = *this; s.fg_ = c; return s; }
  Style background(Color c) const { Style s = *this; s.bg_ = c; return s; }
  Style bold(bool on = true) const { Style s = *this; s.bold_ = on; return s; }
  Style italic(bool on = true) const { Style s = *this; s.italic_ = on; return s; }
  // Foreground and background swapped by the terminal (reverse video).
  Style reverse(bool on = true) const { Style s = *this; s.reverse_ = on; return s; }
  Style padding(int top, int right, int bottom, int left) const {
    Style s = *this; s.padTop_ = top; s.padRight_ = right; s.padBottom_ = bottom; s.padLeft_ = left; return s;
  }
  // The block's width in cells, padding included; text wider than what is
  // left inside the padding is wrapped at word boundaries. 0: no width.
  Style width(int cells) const { Style s = *this; s.width_ = cells; return s; }
  // Every line is cut at this many cells after everything else. 0: no limit.
  Style maxWidth(int cells) const { Style s = *this; s.maxWidth_ = cells; return s; }
  Style align(Align a) const { Style s = *this; s.align_ = a; return s; }

  const std::optional<Color>& fg() const { return fg_; }
  const std::optional<Color>& bg() const { return bg_; }
  bool isBold() const { return bold_; }

  // `text` (lines split at "\n") laid out and wrapped in this style's
  // sequences. Padding and alignment spaces carry only the background (and
  // reverse video).
  std::string render(std::string_view text) const;

  // The opening SGR sequence ("" for a plain style).
  std::string sgr() const;

 private:
  std::optional<Color> fg_, bg_;
  bool bold_ = false, italic_ = false, reverse_ = false;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int width_ = 0, maxWidth_ = 0;
  Align align_ = Align::Left;
};

inline constexpr std::string_view kReset = "\x1b[0m";

// Display width in cells of one line, escape sequences ignored.
int lineWidth(std::string_view line);

// The widest line of `text`.
int displayWidth(std::string_view text);

// `text` split at every "\n" (one empty piece for the empty text).
std::vector<std::string_view> splitLines(std::string_view text);

// `line` cut to at most `cells` cells; escape sequences are all kept, and a
// wide character that would straddle the edge is left out.
std::string clipLine(std::string_view line, int cells);

// Each line of `text` wrapped at word boundaries to at most `cells` cells;
// words longer than that are broken. Active SGR attributes are closed at
// each break and reopened on the next line.
std::string wrapText(std::string_view text, int cells);

// Lines of all blocks stacked, each padded on the right with plain spaces
// to the widest (left alignment).
std::string joinVertical(const std::vector<std::string>& blocks);

}  // namespace term

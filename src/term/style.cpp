/*
 * Measures, cuts, wraps and colours terminal text by breaking each line into pieces: escape
 * sequences, which take no cells, and grapheme clusters with their cell widths. Measuring,
 * clipping and wrapping share that one scanner, so they agree on how wide a string is.
 * Style::render wraps first, measures the resulting lines, then paints text and padding separately
 * and clips last, so each step relies on widths from the one before. Colour reduction stands apart
 * from this path: render writes colours as they are given, so a caller calls reduce before setting
 * them on a Style.
 */
#include "term/style.h"

#include "text/unicode.h"
#include "text/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace term {
namespace {

// A piece of a line: an escape sequence (no width) or one grapheme cluster.
struct Unit {
  // A view into the scanned string, which must outlive the Unit.
  std::string_view text;
  // Cells taken; 0 for escapes, control characters and clusters whose first code point has no
  // width.
  int width = 0;
  bool escape = false;
  bool space = false;
};

// Expects an ESC at s[i] and returns how many bytes belong to its sequence. The 15 bytes of
// "\x1b[38;2;255;0;0m" are two for the introducer, twelve parameter bytes and the final "m". A
// sequence cut off by the end of the string takes all that is left, so the result never reaches
// past s and is at least 1, which keeps the scan moving.
size_t escapeLength(std::string_view s, size_t i) {
  size_t n = s.size();
  if (i + 1 >= n) return n - i;
  char kind = s[i + 1];
  size_t j = i + 2;
  if (kind == '[') {
    while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3f) ++j;
    while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x2f) ++j;
    return (j < n ? j + 1 : n) - i;
  }
  // An OSC string runs to BEL or to ESC followed by a backslash, and the terminator counts as part
  // of it. Its payload may hold ordinary letters, which would be measured as text if the sequence
  // were ended early.
  if (kind == ']') {
    while (j < n) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  return 2;
}

// Decodes one code point at s[i]; returns its length (1 for a bad byte, cp = kInvalidUtf8).
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  size_t next = i;
  cp = text::decodeUtf8(s, next);
  return next - i;
}

// Calls f(Unit) for each piece of `s`, in order.
template <typename F>
void forEachUnit(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      size_t len = escapeLength(s, i);
      f(Unit{s.substr(i, len), 0, true, false});
      i += len;
      continue;
    }
    // Printable ASCII followed by ASCII (or nothing) is a cluster of its own.
    if (c >= 0x20 && c < 0x7f && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      f(Unit{s.substr(i, 1), 1, false, c == ' '});
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decode(s, i, cp);
    if (cp == text::kInvalidUtf8) {  // a byte that is not UTF-8 shows as one replacement cell
      f(Unit{s.substr(i, 1), 1, false, false});
      // Steps one byte whatever decode reported, so the bytes after a bad one are examined afresh
      // and may still start a valid character.
      i += 1;
      continue;
    }
    size_t start = i;
    // The first code point sets the width of the whole cluster; marks joined to it add nothing.
    // Control characters are given 0 here without asking charWidth.
    int width = cp < 0x20 || cp == 0x7f ? 0 : text::charWidth(cp);
    bool emojiPresentation = false;
    // Carries graphemeBreak's memory from one pair of code points to the next, so it must start at
    // 0 for each cluster and live through the whole inner loop.
    int32_t state = 0;
    char32_t prev = cp;
    i += len;
    while (i < s.size() && s[i] != '\x1b') {
      char32_t next = 0;
      size_t nlen = decode(s, i, next);
      // A bad byte ends the cluster without being consumed, so the outer loop gives it a cell of
      // its own.
      if (next == text::kInvalidUtf8 || text::graphemeBreak(prev, next, &state)) break;
      if (next == 0xFE0F) emojiPresentation = true;
      prev = next;
      i += nlen;
    }
    if (emojiPresentation && width == 1) width = 2;
    f(Unit{s.substr(start, i - start), std::max(width, 0), false, cp == ' '});
  }
}

std::vector<Unit> units(std::string_view s) {
  std::vector<Unit> out;
  forEachUnit(s, [&](const Unit& u) { out.push_back(u); });
  return out;
}

bool isSgr(std::string_view esc) { return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm'; }
// Matches just the two bare resets. A sequence such as "\x1b[0;1m" is stored like other
// attributes, and replaying the stored ones in order gives the same state.
bool isReset(std::string_view esc) { return esc == "\x1b[0m" || esc == "\x1b[m"; }

std::string spaces(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

// Wraps one line (no "\n" inside) and appends the result lines to `out`.
void wrapLine(std::string_view line, int cells, std::vector<std::string>& out) {
  std::vector<Unit> us = units(line);
  // Grows by plain appending, with later sequences overriding earlier ones when replayed. It
  // starts empty for each input line, so a style opened on one line is not reopened at breaks
  // inside the next.
  std::string active;  // SGR sequences in force since the last reset
  std::string cur;
  int curWidth = 0;
  bool lineHasText = false;  // something visible was placed on this output line

  auto track = [&](std::string_view esc) {
    if (!isSgr(esc)) return;
    if (isReset(esc)) active.clear();
    else active.append(esc);
  };
  // Closes the styles before the break and starts the next output line with the same ones. The
  // stored sequences take no cells, so curWidth restarts at 0 and lineHasText stays false.
  auto breakLine = [&] {
    if (!active.empty()) cur.append(kReset);
    out.push_back(std::move(cur));
    cur = active;
    curWidth = 0;
    lineHasText = false;
  };
  auto place = [&](const Unit& u) {
    if (u.escape) {
      cur.append(u.text);
      track(u.text);
      return;
    }
    // The lineHasText test lets a cluster wider than the limit stand alone on its line; without
    // it, a two-cell character at a limit of 1 would first push out an empty line.
    if (curWidth + u.width > cells && lineHasText) breakLine();
    cur.append(u.text);
    curWidth += u.width;
    lineHasText = true;
  };

  size_t i = 0;
  while (i < us.size()) {
    // A run of spaces (with the escapes among them), then a word.
    size_t j = i;
    int spaceWidth = 0;
    while (j < us.size() && (us[j].escape || us[j].space)) spaceWidth += us[j++].width;
    size_t k = j;
    int wordWidth = 0;
    while (k < us.size() && !us[k].space) wordWidth += us[k++].width;

    // With 8 cells, "hello world" has 5 placed, then 5 + 1 + 5 = 11 does not fit, so the line
    // breaks and the space is dropped. A word is not moved down from a line still without text,
    // and a run of spaces with no word after it causes no break.
    if (curWidth + spaceWidth + wordWidth <= cells || !lineHasText || wordWidth == 0) {
      // Spaces are kept as far as they fit; a word too long for an empty
      // line is broken by place().
      for (size_t x = i; x < j; ++x)
        if (us[x].escape || curWidth + us[x].width <= cells) place(us[x]);
    } else {
      // The spaces at a break go; their escapes stay.
      for (size_t x = i; x < j; ++x)
        if (us[x].escape) place(us[x]);
      // Comes after the escapes are placed, so a colour change or reset that stood among the
      // dropped spaces is already in `active` when the next line is opened.
      breakLine();
    }
    for (size_t x = j; x < k; ++x) place(us[x]);
    i = k;
  }
  // Pushed even when empty, so a blank input line stays a blank output line. Styles still in force
  // are not closed here.
  out.push_back(std::move(cur));
}

// Squared distance, enough for comparing; the largest value, 3 * 255 * 255 = 195075, fits an int.
int distance(int r, int g, int b, const Color& c) {
  const int dr = r - c.r, dg = g - c.g, db = b - c.b;
  return dr * dr + dg * dg + db * db;
}

// xterm's default basic colours.
constexpr Color kBasic[16] = {
    Color::hex(0x000000), Color::hex(0xcd0000), Color::hex(0x00cd00), Color::hex(0xcdcd00),
    Color::hex(0x0000ee), Color::hex(0xcd00cd), Color::hex(0x00cdcd), Color::hex(0xe5e5e5),
    Color::hex(0x7f7f7f), Color::hex(0xff0000), Color::hex(0x00ff00), Color::hex(0xffff00),
    Color::hex(0x5c5cff), Color::hex(0xff00ff), Color::hex(0x00ffff), Color::hex(0xffffff),
};

// The 256-colour palette's entry n (16 to 255) as 24-bit.
Color indexedRgb(int n) {
  if (n >= 232) {
    const auto v = static_cast<uint8_t>(8 + (n - 232) * 10);
    return Color{v, v, v};
  }
  static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  // Cube entries count in base 6, red highest. Entry 67 gives 51, so the digits are 1, 2, 3 and
  // the colour is 95, 135, 175 (0x5f87af). An n below 16 would index outside kLevels.
  n -= 16;
  return Color{kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]};
}

}  // namespace

ColorDepth colorDepthOf(const char* noColor, const char* term, const char* colorTerm) {
  const std::string_view t = term ? term : "";
  // Tested first, so NO_COLOR and a dumb terminal win over any COLORTERM.
  if ((noColor && *noColor) || t == "dumb") return ColorDepth::none;
  const std::string_view ct = colorTerm ? colorTerm : "";
  if (ct == "truecolor" || ct == "24bit") return ColorDepth::truecolor;
  if (t.find("256color") != std::string_view::npos) return ColorDepth::indexed256;
  return ColorDepth::basic16;
}

Color reduce(Color c, ColorDepth depth, std::optional<Color> avoid) {
  // Indexed and basic colours pass through whatever the depth, so reducing twice changes nothing.
  if (c.kind != Color::Kind::rgb || depth == ColorDepth::truecolor || depth == ColorDepth::none) return c;
  int best = 0, bestDistance = -1;
  if (depth == ColorDepth::indexed256) {
    for (int n = 16; n < 256; ++n) {
      // Equality includes the kind, so `avoid` has an effect only when it was itself reduced to
      // the same depth.
      if (avoid && *avoid == Color::indexed(static_cast<uint8_t>(n))) continue;
      const int d = distance(c.r, c.g, c.b, indexedRgb(n));
      // The strict comparison keeps the lower-numbered entry on a tie; -1 marks that nothing has
      // been chosen yet.
      if (bestDistance < 0 || d < bestDistance) best = n, bestDistance = d;
    }
    return Color::indexed(static_cast<uint8_t>(best));
  }
  for (int n = 0; n < 16; ++n) {
    if (avoid && *avoid == Color::basic(static_cast<uint8_t>(n))) continue;
    const int d = distance(c.r, c.g, c.b, kBasic[n]);
    if (bestDistance < 0 || d < bestDistance) best = n, bestDistance = d;
  }
  return Color::basic(static_cast<uint8_t>(best));
}

int lineWidth(std::string_view line) {
  int w = 0;
  forEachUnit(line, [&](const Unit& u) { w += u.width; });
  return w;
}

int displayWidth(std::string_view text) {
  int w = 0;
  for (std::string_view line : splitLines(text)) w = std::max(w, lineWidth(line));
  return w;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  // The pieces are views into `text`. A final "\n" yields one more, empty piece: "ab\n" gives "ab"
  // and "".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string clipLine(std::string_view line, int cells) {
  std::string out;
  out.reserve(line.size());
  int w = 0;
  bool full = false;
  forEachUnit(line, [&](const Unit& u) {
    if (u.escape) {
      out.append(u.text);
    } else if (!full && w + u.width <= cells) {
      out.append(u.text);
      w += u.width;
    } else {
      full = true;
    }
  });
  return out;
}

std::string wrapText(std::string_view text, int cells) {
  if (cells <= 0) return std::string(text);
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(text)) wrapLine(line, cells, lines);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string joinVertical(const std::vector<std::string>& blocks) {
  std::vector<std::string_view> lines;
  for (const std::string& b : blocks)
    for (std::string_view l : splitLines(b)) lines.push_back(l);
  int widest = 0;
  std::vector<int> widths;
  for (std::string_view l : lines) {
    widths.push_back(lineWidth(l));
    widest = std::max(widest, widths.back());
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
    out.append(spaces(widest - widths[i]));
  }
  return out;
}

std::string Style::sgr() const {
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes.push_back(';');
    codes.append(c);
  };
  if (bold_) add("1");
  if (italic_) add("3");
  if (reverse_) add("7");
  auto color = [&](const Color& c, bool background) {
    switch (c.kind) {
      case Color::Kind::rgb: add(fmt::format("{};2;{};{};{}", background ? 48 : 38, c.r, c.g, c.b)); break;
      case Color::Kind::indexed: add(fmt::format("{};5;{}", background ? 48 : 38, c.index)); break;
      case Color::Kind::basic:
        // Indexes 0 to 7 give 30 to 37, or 40 to 47 for a background. Bright ones start at 8,
        // hence the minus 8: 9 gives 82 + 9 = 91, and 15 as a background gives 92 + 15 = 107.
        add(fmt::format("{}", (c.index < 8 ? (background ? 40 : 30) : (background ? 100 - 8 : 90 - 8)) + (c.index & 15)));
        break;
    }
  };
  if (fg_) color(*fg_, false);
  if (bg_) color(*bg_, true);
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

std::string Style::render(std::string_view text) const {
  const std::string open = sgr();
  // Padding carries the background, and reverse video, which stands for one.
  Style fill;
  if (bg_) fill = fill.background(*bg_);
  const std::string openBg = fill.reverse(reverse_).sgr();
  // An empty piece gets no sequences at all, so absent padding or empty text leaves no stray
  // bytes.
  auto paint = [](const std::string& seq, std::string_view s) {
    if (seq.empty() || s.empty()) return std::string(s);
    std::string out = seq;
    out.append(s);
    out.append(kReset);
    return out;
  };

  // 0 means no wrapping, either because no width is set or because the padding uses it up; the
  // block is then as wide as its longest line plus padding.
  const int inner = width_ > 0 ? std::max(0, width_ - padLeft_ - padRight_) : 0;
  // Must stay alive until the end, since `lines` holds views into it.
  std::string wrapped = inner > 0 ? wrapText(text, inner) : std::string(text);
  std::vector<std::string_view> lines = splitLines(wrapped);
  std::vector<int> widths;
  // Starts at the inner width so short text is filled out to it, and may grow past it when a
  // single character is wider than the inner width. Either way `spare` below cannot be negative.
  int widest = inner;
  for (std::string_view l : lines) {
    widths.push_back(lineWidth(l));
    widest = std::max(widest, widths.back());
  }

  std::vector<std::string> out;
  const int blockWidth = widest + padLeft_ + padRight_;
  for (int i = 0; i < padTop_; ++i) out.push_back(paint(openBg, spaces(blockWidth)));
  for (size_t i = 0; i < lines.size(); ++i) {
    int spare = widest - widths[i];
    int left = 0;
    if (align_ == Align::Right) left = spare;
    if (align_ == Align::Center) left = spare / 2;
    std::string line = paint(openBg, spaces(padLeft_ + left));
    line.append(paint(open, lines[i]));
    line.append(paint(openBg, spaces(spare - left + padRight_)));
    out.push_back(std::move(line));
  }
  for (int i = 0; i < padBottom_; ++i) out.push_back(paint(openBg, spaces(blockWidth)));

  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result.push_back('\n');
    // Clipping the painted line, padding included, is sound because clipLine keeps the resets that
    // paint added.
    result.append(maxWidth_ > 0 ? clipLine(out[i], maxWidth_) : out[i]);
  }
  return result;
}

}  // namespace term

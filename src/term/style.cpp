#include "term/style.h"

#include "text/unicode.h"
#include "text/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace term {
namespace {

// A piece of a line: an escape sequence (no width) or one grapheme cluster.
struct Unit {
  std::string_view text;
  int width = 0;
  bool escape = false;
  bool space = false;
};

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
      i += 1;
      continue;
    }
    size_t start = i;
    int width = cp < 0x20 || cp == 0x7f ? 0 : text::charWidth(cp);
    bool emojiPresentation = false;
    int32_t state = 0;
    char32_t prev = cp;
    i += len;
    while (i < s.size() && s[i] != '\x1b') {
      char32_t next = 0;
      size_t nlen = decode(s, i, next);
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
bool isReset(std::string_view esc) { return esc == "\x1b[0m" || esc == "\x1b[m"; }

std::string spaces(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

// Wraps one line (no "\n" inside) and appends the result lines to `out`.
void wrapLine(std::string_view line, int cells, std::vector<std::string>& out) {
  std::vector<Unit> us = units(line);
  std::string active;  // SGR sequences in force since the last reset
  std::string cur;
  int curWidth = 0;
  bool lineHasText = false;  // something visible was placed on this output line

  auto track = [&](std::string_view esc) {
    if (!isSgr(esc)) return;
    if (isReset(esc)) active.clear();
    else active.append(esc);
  };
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

    if (curWidth + spaceWidth + wordWidth <= cells || !lineHasText || wordWidth == 0) {
      // Spaces are kept as far as they fit; a word too long for an empty
      // line is broken by place().
      for (size_t x = i; x < j; ++x)
        if (us[x].escape || curWidth + us[x].width <= cells) place(us[x]);
    } else {
      // The spaces at a break go; their escapes stay.
      for (size_t x = i; x < j; ++x)
        if (us[x].escape) place(us[x]);
      breakLine();
    }
    for (size_t x = j; x < k; ++x) place(us[x]);
    i = k;
  }
  out.push_back(std::move(cur));
}

}  // namespace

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
  if (fg_) add(fmt::format("38;2;{};{};{}", fg_->r, fg_->g, fg_->b));
  if (bg_) add(fmt::format("48;2;{};{};{}", bg_->r, bg_->g, bg_->b));
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

std::string Style::render(std::string_view text) const {
  const std::string open = sgr();
  const std::string openBg = bg_ ? Style().background(*bg_).sgr() : std::string();
  auto paint = [](const std::string& seq, std::string_view s) {
    if (seq.empty() || s.empty()) return std::string(s);
    std::string out = seq;
    out.append(s);
    out.append(kReset);
    return out;
  };

  const int inner = width_ > 0 ? std::max(0, width_ - padLeft_ - padRight_) : 0;
  std::string wrapped = inner > 0 ? wrapText(text, inner) : std::string(text);
  std::vector<std::string_view> lines = splitLines(wrapped);
  std::vector<int> widths;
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
    result.append(maxWidth_ > 0 ? clipLine(out[i], maxWidth_) : out[i]);
  }
  return result;
}

}  // namespace term

#include "converter/document/text_pdf.h"

#include "base/files.h"
#include "converter/document/cp1252.h"
#include "text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace converter {

namespace {

constexpr int kFirstBaseline = 780;
constexpr int kLineStep = 14;
constexpr int kLinesPerPage = 53;  // baselines 780 down to 52
// The text area is 612 pt less 40 pt on each side; at 10 pt a glyph of width
// w (in 1/1000 of the font size) takes w/100 pt, so a line fits while its
// widths sum to at most 532 * 100.
constexpr int kLineWidthUnits = (612 - 2 * 40) * 100;

// Helvetica's standard advance widths for the WinAnsiEncoding codes 32 to 255.
constexpr short kHelvetica[224] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // 32
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 48
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 80
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // 96
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 350,   // 112
    556, 350, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 350, 611, 350,  // 128
    350, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 350, 500, 667,  // 144
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,   // 160
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,   // 176
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // 192
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,   // 208
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,   // 224
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,   // 240
};

int glyphWidth(unsigned char c) {
  if (c == '\t') return 4 * kHelvetica[0];  // a tab counts as four spaces
  if (c < 32) return 0;
  return kHelvetica[c - 32];
}

bool hasHighBytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// UTF-8 text as WinAnsiEncoding bytes; "?" for what the encoding lacks and
// for each byte that is not UTF-8.
std::string toWinAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text::decodeUtf8(text, i);
    const int b = c == text::kInvalidUtf8 ? -1 : unicodeToCp1252(c);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

// Splits one line into pieces that fit the text area: at the last space that
// fits (the space is dropped), or at the edge when no space fits.
void wrapLine(std::string_view line, std::vector<std::string_view>& pieces) {
  for (;;) {
    int width = 0;
    size_t fit = 0;  // the longest prefix that fits
    while (fit < line.size()) {
      const int w = glyphWidth(static_cast<unsigned char>(line[fit]));
      if (width + w > kLineWidthUnits) break;
      width += w;
      ++fit;
    }
    if (fit == line.size()) {
      pieces.push_back(line);
      return;
    }
    // A space just past the fitting prefix may be the break too: it is dropped.
    size_t space = line.rfind(' ', fit);
    if (space != std::string_view::npos && space > 0) {
      pieces.push_back(line.substr(0, space));
      line.remove_prefix(space + 1);
    } else {
      if (fit == 0) fit = 1;  // cannot happen with these widths, but always progress
      pieces.push_back(line.substr(0, fit));
      line.remove_prefix(fit);
    }
  }
}

void appendEscaped(std::string& out, std::string_view line) {
  for (char c : line) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
}

void appendObjectRef(std::string& out, int number) {
  fmt::format_to(std::back_inserter(out), "{} 0 R", number);
}

// Each tab becomes 1 to 8 spaces, so that the next character starts at a
// column (code points from the line's start) that is a multiple of 8.
std::string expandTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t column = 0;
  for (char c : text) {
    if (c == '\t') {
      const size_t spaces = 8 - column % 8;
      out.append(spaces, ' ');
      column += spaces;
      continue;
    }
    out += c;
    if (c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;  // a continuation byte is part of the code point before it
    }
  }
  return out;
}

}  // namespace

std::string buildTextPDF(std::string_view text) {
  std::string expanded;
  if (text.find('\t') != std::string_view::npos) {
    expanded = expandTabs(text);
    text = expanded;
  }
  const bool winAnsi = hasHighBytes(text);
  std::string encodedStore;
  if (winAnsi) encodedStore = toWinAnsi(text);
  const std::string_view encoded = winAnsi ? std::string_view(encodedStore) : text;

  // Every line feed ends a line; what follows the last one is a line too.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(encoded.begin(), encoded.end(), '\n')) + 1);
  size_t escapes = 0;
  for (size_t start = 0;;) {
    const size_t end = encoded.find('\n', start);
    const std::string_view line = encoded.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    wrapLine(line, lines);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (char c : encoded) escapes += c == '\\' || c == '(' || c == ')';

  const int pages = static_cast<int>((lines.size() + kLinesPerPage - 1) / kLinesPerPage);
  const int fontObject = 3 + 2 * pages;
  const int objects = fontObject + 1;  // object 0 included

  std::string out;
  out.reserve(encoded.size() + escapes + lines.size() * 32 + static_cast<size_t>(pages) * 220 + 512);
  std::vector<size_t> offsets(static_cast<size_t>(objects), 0);
  auto startObject = [&](int number) {
    offsets[static_cast<size_t>(number)] = out.size();
    fmt::format_to(std::back_inserter(out), "{} 0 obj\n", number);
  };

  out += "%PDF-1.4\n";
  startObject(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  startObject(2);
  out += "<< /Type /Pages /Kids [";
  for (int p = 0; p < pages; ++p) {
    if (p > 0) out += ' ';
    appendObjectRef(out, 3 + 2 * p);
  }
  fmt::format_to(std::back_inserter(out), "] /Count {} >>\nendobj\n", pages);

  std::string content;
  for (int p = 0; p < pages; ++p) {
    const int pageObject = 3 + 2 * p;
    startObject(pageObject);
    fmt::format_to(std::back_inserter(out),
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R /Resources << /Font << "
                   "/F1 {} 0 R >> >> >>\nendobj\n",
                   pageObject + 1, fontObject);

    content.clear();
    content += "BT\n/F1 10 Tf\n";
    const size_t first = static_cast<size_t>(p) * kLinesPerPage;
    const size_t last = std::min(lines.size(), first + kLinesPerPage);
    int y = kFirstBaseline;
    for (size_t i = first; i < last; ++i, y -= kLineStep) {
      fmt::format_to(std::back_inserter(content), "1 0 0 1 40 {} Tm\n(", y);
      appendEscaped(content, lines[i]);
      content += ") Tj\n";
    }
    content += "ET\n";

    startObject(pageObject + 1);
    fmt::format_to(std::back_inserter(out), "<< /Length {} >>\nstream\n", content.size());
    out += content;
    out += "endstream\nendobj\n";
  }

  startObject(fontObject);
  out += winAnsi ? "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"
                 : "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";

  const size_t xref = out.size();
  fmt::format_to(std::back_inserter(out), "xref\n0 {}\n0000000000 65535 f \n", objects);
  for (int n = 1; n < objects; ++n) fmt::format_to(std::back_inserter(out), "{:010} 00000 n \n", offsets[static_cast<size_t>(n)]);
  fmt::format_to(std::back_inserter(out), "trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects, xref);
  return out;
}

Status textToPDF(std::string_view text, const std::string& output) {
  return files::writeWholeFile(output, buildTextPDF(text));
}

}  // namespace converter

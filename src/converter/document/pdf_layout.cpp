#include "converter/document/pdf_layout.h"

#include "xml/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace converter {

namespace {

double number(const char** attributes, std::string_view name) {
  const std::string_view text = xml::attribute(attributes, name).value_or("0");
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return std::isfinite(value) ? value : 0;
}

struct Boxes : xml::Handler {
  PdfPages pages;
  int block = -1, line = -1;
  bool inWord = false;

  void start(std::string_view name, const char** attributes) override {
    if (name == "page") {
      pages.emplace_back();
      block = line = -1;
      inWord = false;
    } else if (name == "block") {
      ++block;
    } else if (name == "line") {
      ++line;
    } else if (name == "word" && !pages.empty()) {
      pages.back().push_back(PdfWord{number(attributes, "xMin"), number(attributes, "yMin"), number(attributes, "xMax"),
                                     number(attributes, "yMax"), "", block, line});
      inWord = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "word") inWord = false;
  }
  void text(std::string_view s) override {
    if (inWord && !pages.back().empty()) pages.back().back().text.append(s);
  }
};

double height(const PdfWord& w) { return std::max(w.yMax - w.yMin, 0.1); }
double centre(const PdfWord& w) { return (w.yMin + w.yMax) / 2; }

// A row's cell: its words (indices into the page) and its horizontal extent.
struct Cell {
  std::vector<size_t> words;
  double xMin, xMax;
};
struct Row {
  std::vector<Cell> cells;
  double yMin, yMax;
};

// The page's words on rows, top to bottom, each row's words in cells left to right.
std::vector<Row> rowsOf(const std::vector<PdfWord>& words) {
  std::vector<size_t> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return centre(words[a]) < centre(words[b]); });
  std::vector<std::vector<size_t>> rows;
  double rowCentre = 0, rowHeight = 0;
  for (size_t i : order) {
    const PdfWord& w = words[i];
    if (rows.empty() || std::abs(centre(w) - rowCentre) > std::min(height(w), rowHeight) / 2) {
      rows.emplace_back();
      rowCentre = centre(w);
      rowHeight = height(w);
    }
    rows.back().push_back(i);
  }
  std::vector<Row> out;
  for (std::vector<size_t>& r : rows) {
    std::stable_sort(r.begin(), r.end(), [&](size_t a, size_t b) { return words[a].xMin < words[b].xMin; });
    Row row{{}, words[r[0]].yMin, words[r[0]].yMax};
    for (size_t k = 0; k < r.size(); ++k) {
      const PdfWord& w = words[r[k]];
      row.yMin = std::min(row.yMin, w.yMin);
      row.yMax = std::max(row.yMax, w.yMax);
      if (k > 0) {
        const PdfWord& before = words[r[k - 1]];
        if (w.xMin - before.xMax <= 0.5 * std::min(height(w), height(before)) && w.block == before.block) {
          row.cells.back().words.push_back(r[k]);
          row.cells.back().xMax = std::max(row.cells.back().xMax, w.xMax);
          continue;
        }
      }
      row.cells.push_back(Cell{{r[k]}, w.xMin, w.xMax});
    }
    out.push_back(std::move(row));
  }
  return out;
}

// True when `row`'s cells stand in the columns, one in each: each starts
// after the column before it ends and ends before the column after it starts
// (so right-aligned and centred cells line up too).
bool lineUp(const Row& row, const std::vector<std::pair<double, double>>& columns) {
  if (row.cells.size() != columns.size()) return false;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0 && row.cells[c].xMin <= columns[c - 1].second) return false;
    if (c + 1 < columns.size() && row.cells[c].xMax >= columns[c + 1].first) return false;
  }
  return true;
}

// True when the word is written right to left (Hebrew, Arabic and their presentation forms).
bool rightToLeft(std::string_view word) {
  if (word.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(word[0]), b1 = static_cast<unsigned char>(word[1]);
  if (b0 >= 0xD6 && b0 <= 0xDF) return b0 > 0xD6 || b1 >= 0x90;  // U+0590 to U+07FF
  if (b0 == 0xE0 && b1 >= 0xA0 && b1 <= 0xA3) return true;       // U+0800 to U+08FF
  if (b0 == 0xEF && ((b1 >= 0xAC && b1 <= 0xB7) || (b1 >= 0xB9 && b1 <= 0xBB))) return true;  // U+FB00 to U+FDFF, U+FE70 to U+FEFF
  return false;
}

// The text of words given left to right: pdftotext gives right-to-left
// script as glyph clusters in visual order, so a run of such words is read
// from its right end, and pieces that touch are one word.
std::string cellText(const std::vector<PdfWord>& words, const Cell& cell) {
  std::vector<std::string> out;
  for (size_t k = 0; k < cell.words.size();) {
    const PdfWord& w = words[cell.words[k]];
    if (!rightToLeft(w.text)) {
      out.push_back(w.text);
      ++k;
      continue;
    }
    size_t end = k + 1;
    while (end < cell.words.size() && rightToLeft(words[cell.words[end]].text)) ++end;
    std::vector<std::string> run;
    for (size_t j = end; j-- > k;) {
      const PdfWord& piece = words[cell.words[j]];
      const bool touches = j + 1 < end && words[cell.words[j + 1]].xMin - piece.xMax < 0.2 * height(piece);
      if (touches && !run.empty()) {
        run.back() += piece.text;
      } else {
        run.push_back(piece.text);
      }
    }
    out.insert(out.end(), run.begin(), run.end());
    k = end;
  }
  std::string text;
  for (const std::string& piece : out) {
    if (!text.empty()) text += ' ';
    text += piece;
  }
  return text;
}

// Adds one page's blocks to `doc`.
void addPage(DocumentModel& doc, const std::vector<PdfWord>& words, PdfLines lines) {
  const std::vector<Row> rows = rowsOf(words);
  // Which table (index into `tables`) each word belongs to, if any.
  std::vector<int> tableOf(words.size(), -1);
  std::vector<Block> tables;
  for (size_t r = 0; r < rows.size();) {
    if (rows[r].cells.size() < 3) {
      ++r;
      continue;
    }
    std::vector<std::pair<double, double>> columns;
    for (const Cell& c : rows[r].cells) columns.emplace_back(c.xMin, c.xMax);
    size_t end = r + 1;
    while (end < rows.size() && lineUp(rows[end], columns) &&
           rows[end].yMin - rows[end - 1].yMax < 3 * (rows[end - 1].yMax - rows[end - 1].yMin)) {
      for (size_t c = 0; c < columns.size(); ++c) {
        columns[c].first = std::min(columns[c].first, rows[end].cells[c].xMin);
        columns[c].second = std::max(columns[c].second, rows[end].cells[c].xMax);
      }
      ++end;
    }
    if (end - r < 2) {
      ++r;
      continue;
    }
    Block table{.kind = BlockKind::Table, .headerRows = 1};
    for (size_t k = r; k < end; ++k) {
      std::vector<Runs> cells;
      for (const Cell& c : rows[k].cells) {
        cells.push_back({Run{.text = cellText(words, c)}});
        for (size_t i : c.words) tableOf[i] = static_cast<int>(tables.size());
      }
      table.rows.push_back(std::move(cells));
    }
    tables.push_back(std::move(table));
    r = end;
  }

  // The rest in reading order: a paragraph per block, a table where its first word comes.
  std::vector<bool> placed(tables.size(), false);
  Block paragraph{.kind = BlockKind::Paragraph};
  int block = -1, line = -1;
  auto flush = [&] {
    if (!paragraph.runs.empty()) doc.blocks.push_back(std::move(paragraph));
    paragraph = Block{.kind = BlockKind::Paragraph};
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const PdfWord& w = words[i];
    if (tableOf[i] >= 0) {
      if (!placed[static_cast<size_t>(tableOf[i])]) {
        flush();
        doc.blocks.push_back(std::move(tables[static_cast<size_t>(tableOf[i])]));
        placed[static_cast<size_t>(tableOf[i])] = true;
      }
      continue;
    }
    if (w.block != block) flush();
    if (!paragraph.runs.empty()) {
      if (w.line != line && lines == PdfLines::kKept) {
        paragraph.runs.push_back(Run{.lineBreak = true});
        paragraph.runs.push_back(Run{});
      } else {
        paragraph.runs.back().text += ' ';
      }
    } else {
      paragraph.runs.push_back(Run{});
    }
    block = w.block;
    line = w.line;
    paragraph.runs.back().text += w.text;
  }
  flush();
}

}  // namespace

Expected<PdfPages> parseWordBoxes(std::string_view xhtml) {
  Boxes boxes;
  Status parsed = xml::parse(xhtml, boxes, {.names = xml::Names::kLocal});
  if (!parsed) return wrapError("parsing the word boxes", std::move(parsed).error().orKind(ErrorKind::kBadInput));
  return std::move(boxes.pages);
}

DocumentModel pdfLayoutModel(const PdfPages& pages, PdfLines lines) {
  DocumentModel doc;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0 && !doc.blocks.empty()) doc.blocks.push_back(Block{.kind = BlockKind::PageBreak});
    addPage(doc, pages[p], lines);
  }
  return doc;
}

}  // namespace converter

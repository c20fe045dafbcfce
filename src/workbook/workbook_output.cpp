/*
 * Turns tables into a spreadsheet at a given path, as XLSX through a streaming writer or as ODS by
 * composing the XML here and packing it into a zip. A caller gets an output from one of the two
 * functions at the end, calls addSheet for each table in the order wanted, then close(). Both
 * kinds go through a table row by row, with FormulaWalk supplying each row's formulas beside its
 * cells and the merged ranges sorted by first row. XLSX rows go straight to the writer. ODS
 * gathers styles and sheet bodies separately over all sheets, and content.xml is put together in
 * close(), so without that call there is no document.
 */
#include "workbook/workbook_output.h"

#include "base/files.h"
#include "base/output_file.h"
#include "workbook/formula.h"
#include "workbook/iso_dates.h"
#include "workbook/ods_styles.h"
#include "text/utf8.h"
#include "text/xml_text.h"
#include "workbook/xlsx_writer.h"
#include "zip/writer.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace workbook {

namespace {

// A formula can stand in a column past the row's last stored cell, because a formula without a
// result has no cell. Cells up to column 2 and a formula at column 5 give 6.
size_t widestRow(const Table& table) {
  size_t widest = 0;
  for (size_t r = 0; r < table.rowCount(); ++r) widest = std::max(widest, table.rowWidth(r));
  for (const CellFormula& f : table.formulas()) widest = std::max<size_t>(widest, f.column + 1);
  return widest;
}

// The formulas of a table in row and column order, walked row by row beside its cells.
class FormulaWalk {
 public:
  // Holds pointers into the table's formula vector, so the table must outlive the walk and gain no
  // formulas meanwhile. The sort is stable: of several formulas for one cell, the one met first
  // stays first, and row() keeps that one.
  explicit FormulaWalk(const Table& table) {
    for (const CellFormula& f : table.formulas()) order_.push_back(&f);
    std::stable_sort(order_.begin(), order_.end(), [](const CellFormula* a, const CellFormula* b) {
      return a->row != b->row ? a->row < b->row : a->column < b->column;
    });
  }
  // The formulas of row `row` (rows asked in order), at most one a cell.
  std::span<const CellFormula* const> row(size_t row) {
    while (next_ < order_.size() && order_[next_]->row < row) ++next_;
    // Formulas of rows before the one asked for have been skipped by now, so [from, next_) is
    // exactly this row's share.
    const size_t from = next_;
    while (next_ < order_.size() && order_[next_]->row == row) ++next_;
    rowFormulas_.clear();
    // Formulas of one cell are neighbours after the sort, so comparing with the last one kept is
    // enough to drop duplicates.
    for (size_t i = from; i < next_; ++i)
      if (rowFormulas_.empty() || rowFormulas_.back()->column != order_[i]->column) rowFormulas_.push_back(order_[i]);
    // The span points into rowFormulas_, which the next call overwrites: use it before asking for
    // another row.
    return rowFormulas_;
  }
  // The width row `row` needs for its cells and formulas.
  static size_t width(size_t cells, std::span<const CellFormula* const> formulas) {
    // The row's formulas are sorted by column, so the last one is the rightmost.
    return formulas.empty() ? cells : std::max<size_t>(cells, formulas.back()->column + 1);
  }

 private:
  std::vector<const CellFormula*> order_;
  std::vector<const CellFormula*> rowFormulas_;
  // Moves forward only; asking for an earlier row again would give no formulas.
  size_t next_ = 0;
};

// Feeds one XlsxWriter sheet by sheet. Within a sheet the order is fixed: column widths and frozen
// panes first, then the rows, each preceded by the merged ranges that begin there.
class XlsxOutput final : public WorkbookOutput {
 public:
  explicit XlsxOutput(XlsxWriter writer) : writer_(std::move(writer)) {}

  Status addSheet(const std::string& name, const Table& table) override {
    // Checked before a name is taken and the sheet begun, so a table that is refused here leaves
    // the writer as it was.
    QV_TRY(checkSheetSize(table.rowCount(), widestRow(table)));
    QV_TRY(writer_.addSheet(names_.add(name)));
    // A width of 10 is passed on as about 9.29, and anything under 5/7 becomes 0 rather than
    // negative. A run of columns reaching past the sheet's limit is cut at the last column.
    const SheetLayout& layout = table.layout();
    // The library adds the cell padding (5 pixels of 7 a character) to the width it is given.
    for (const SheetLayout::Width& w : layout.widths)
      QV_TRY(writer_.setColumnWidth(w.first, std::min<uint32_t>(w.last, kMaxColumns - 1), std::max(0.0, w.width - 5.0 / 7)));
    writer_.freeze(layout.frozenRows, layout.frozenColumns);
    // Each merged range is given before the row it begins at.
    std::vector<SheetLayout::Merge> merges = layout.merges;
    // The table is const and its ranges stand in the order they were added, so a copy is sorted.
    std::stable_sort(merges.begin(), merges.end(), [](const auto& a, const auto& b) { return a.firstRow < b.firstRow; });
    size_t nextMerge = 0;
    // Hands over the ranges that begin at or above `row` and have not been handled yet. nextMerge
    // carries on from call to call, so no range is given twice.
    auto mergesUpTo = [&](size_t row) -> Status {
      for (; nextMerge < merges.size() && merges[nextMerge].firstRow <= row; ++nextMerge) {
        const SheetLayout::Merge& m = merges[nextMerge];
        // A range reaching past the sheet's limits is left out without failing the sheet.
        if (m.lastRow >= kMaxRows || m.lastColumn >= kMaxColumns) continue;
        QV_TRY(writer_.merge(m.firstRow, m.firstColumn, m.lastRow, m.lastColumn));
      }
      return {};
    };
    std::vector<SheetCell> cells;
    std::vector<XlsxCell> out;
    FormulaWalk walk(table);
    for (size_t r = 0; r < table.rowCount(); ++r) {
      QV_TRY(mergesUpTo(r));
      std::span<const CellFormula* const> formulas = walk.row(r);
      // The width takes in the rightmost formula, so missing cells come back as Empty and
      // out[f->column] below is always in range.
      table.rowCells(r, FormulaWalk::width(table.rowWidth(r), formulas), cells);
      out.clear();
      for (const SheetCell& c : cells) {
        switch (c.type) {
          case CellType::Number: out.push_back(XlsxCell::ofNumber(c.number, table.formatCode(c.format))); break;
          case CellType::Boolean: out.push_back(XlsxCell::ofBoolean(c.number != 0)); break;
          case CellType::Text:
          case CellType::Error: out.push_back(XlsxCell::ofText(c.text)); break;
          // Empty cells are pushed too: a cell's position in `out` is its column.
          case CellType::Empty: out.push_back(XlsxCell::empty()); break;
        }
      }
      for (const CellFormula* f : formulas) {
        // The formula is added to the cell already built, which keeps its value beside it; a
        // formula without a result sits on an empty cell.
        XlsxCell& cell = out[f->column];
        cell.formula = f->text;
        cell.arrayRows = f->arrayRows;
        cell.arrayColumns = f->arrayColumns;
      }
      // Called for empty rows as well. No row number is passed, so skipping one would move all
      // later rows up.
      QV_TRY(writer_.writeRow(out));
    }
    // Ranges that begin below the table's last row have not been reached by the loop; this hands
    // them over.
    return mergesUpTo(SIZE_MAX);
  }

  Status close() override { return writer_.close(); }

 private:
  XlsxWriter writer_;
  SheetNames names_;
};

// ---------------------------------------------------------------------------
// ODS.

constexpr std::string_view kContentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\">";

// close() inserts the entry for settings.xml just before the closing tag, so that tag must stay in
// this text.
constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>\n";

constexpr size_t kMaxOdsSheetName = 255;

// A cell's text as paragraphs: line breaks start a new one, runs of spaces
// and tabs become <text:s/> and <text:tab/> so they survive.
void appendParagraphs(std::string& out, std::string_view s) {
  // An empty text still gives one empty paragraph.
  out += "<text:p>";
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n' || c == '\r') {
      // A CR LF pair counts as one break: "a", CR, LF, "b" gives two paragraphs, not three.
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "</text:p><text:p>";
      ++i;
    } else if (c == '\t') {
      out += "<text:tab/>";
      ++i;
    } else if (c == ' ') {
      size_t j = i;
      while (j < s.size() && s[j] == ' ') ++j;
      // Three spaces between words become one plain space and a <text:s/> counting 2; three at the
      // start of a paragraph or after a tab become a <text:s/> counting 3. A single space between
      // words leaves n at 0 and adds no element.
      size_t n = j - i;
      // One space between words is kept as it is; leading and repeated ones are counted.
      const bool lead = i == 0 || s[i - 1] == '\n' || s[i - 1] == '\r' || s[i - 1] == '\t';
      if (!lead) {
        out += ' ';
        --n;
      }
      if (n == 1) out += "<text:s/>";
      else if (n > 1) out += fmt::format("<text:s text:c=\"{}\"/>", n);
      i = j;
    } else {
      size_t j = i;
      while (j < s.size() && s[j] != '\n' && s[j] != '\r' && s[j] != '\t' && s[j] != ' ') ++j;
      // Only the runs between breaks, tabs and spaces are escaped, so the tags added above stay
      // markup.
      text::appendXMLQuoted(out, s.substr(i, j - i));
      i = j;
    }
  }
  out += "</text:p>";
}

// Without a precision to_chars gives the shortest digits that read back as the same double,
// whatever the locale; 32 bytes hold the longest such form.
void appendDouble(std::string& out, double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

// Writes all of `data` to `fd`; "writing output: CAUSE" when it cannot.
Status writeAll(int fd, std::string_view data) {
  // write() may take only part of the data, so the loop goes on with the rest, and an interrupted
  // call is repeated. A return of 0 sets no errno and is reported as EIO, which also keeps the
  // loop from spinning.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return files::writeError(n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Appends the whole file behind `from` (read from its start) to `to`.
Status copyAll(int from, int to) {
  // The descriptor was last used for writing and stands at the end of the file; without the seek
  // the first read would return nothing.
  if (::lseek(from, 0, SEEK_SET) < 0) return files::writeError(errno);
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::writeError(errno);
    if (n == 0) return {};
    QV_TRY(writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
}

// Number-format codes, column widths and sheet names are remembered across sheets, so equal codes
// or widths share one style and no name is used twice.
class OdsOutput final : public WorkbookOutput {
 public:
  OdsOutput(zip::Writer writer, std::string folder) : writer_(std::move(writer)), folder_(std::move(folder)) {}

  Status addSheet(const std::string& wanted, const Table& table) override {
    // Index 0, General, is not looked up and keeps -1; appendCell writes a style only for numbers
    // above 0, so -1 and 0 act alike.
    std::vector<int> styleOf(table.formatCount(), -1);  // per format index: our cell style number, 0 for none
    std::vector<std::string> kindOf(table.formatCount(), "float");
    for (uint32_t f = 1; f < table.formatCount(); ++f) {
      const std::string& code = table.formatCode(f);
      auto known = styles_.find(code);
      if (known == styles_.end()) {
        std::string kind;
        // Codes without a data style take a place in the map too, so numbers may skip: if the
        // second of three codes has none, the styles are ce1 and ce3.
        const int n = static_cast<int>(styles_.size()) + 1;
        std::string data = odfDataStyle(code, "N" + std::to_string(n), kind);
        if (!data.empty()) {
          automatic_ += data;
          automatic_ += fmt::format("<style:style style:name=\"ce{0}\" style:family=\"table-cell\" style:data-style-name=\"N{0}\"/>", n);
        }
        // A code that gave no data style is stored with number 0, so later sheets do not try it
        // again.
        known = styles_.emplace(code, StyleRef{data.empty() ? 0 : n, kind}).first;
      }
      styleOf[f] = known->second.number;
      kindOf[f] = known->second.kind;
    }

    lastName_ = sheetName(wanted);
    body_ += "<table:table table:name=\"";
    text::appendXMLQuoted(body_, lastName_);
    body_ += "\">";
    const SheetLayout& layout = table.layout();
    appendColumns(layout, std::max<size_t>(1, widestRow(table)));
    if (layout.frozenRows > 0 || layout.frozenColumns > 0) frozen_.push_back({lastName_, layout.frozenRows, layout.frozenColumns});
    // Merged ranges by their first row; those over the current row are active.
    std::vector<SheetLayout::Merge> merges = layout.merges;
    std::stable_sort(merges.begin(), merges.end(), [](const auto& a, const auto& b) { return a.firstRow < b.firstRow; });
    size_t nextMerge = 0;
    std::vector<SheetLayout::Merge> active;
    std::vector<SheetCell> cells;
    size_t emptyRows = 0;
    FormulaWalk walk(table);
    // The ranges are sorted, so the last one begins lowest. A table of 3 rows with a range
    // beginning at row 9 is written as 10 rows; without this the range's first cell would have no
    // row to stand in.
    const size_t rows = std::max<size_t>(table.rowCount(), merges.empty() ? 0 : size_t{merges.back().firstRow} + 1);
    for (size_t r = 0; r < rows; ++r) {
      std::erase_if(active, [&](const SheetLayout::Merge& m) { return m.lastRow < r; });
      for (; nextMerge < merges.size() && merges[nextMerge].firstRow <= r; ++nextMerge) active.push_back(merges[nextMerge]);
      std::span<const CellFormula* const> formulas = r < table.rowCount() ? walk.row(r) : std::span<const CellFormula* const>();
      // A row is widened to the ranges over it only when it has cells or formulas of its own or a
      // range begins in it. An empty row that merely lies under a range keeps width 0 and joins
      // the run of empty rows.
      size_t width = FormulaWalk::width(r < table.rowCount() ? table.rowWidth(r) : 0, formulas);
      if (width > 0 || std::any_of(active.begin(), active.end(), [&](const auto& m) { return m.firstRow == r; })) {
        for (const SheetLayout::Merge& m : active) width = std::max<size_t>(width, m.lastColumn + 1);
      }
      if (width == 0) {
        // Empty rows are only counted until a row with content follows, then written as one
        // repeated row. Those at the end of the sheet are not written.
        ++emptyRows;
        continue;
      }
      if (emptyRows > 0) {
        body_ += fmt::format("<table:table-row table:number-rows-repeated=\"{}\"><table:table-cell/></table:table-row>", emptyRows);
        emptyRows = 0;
      }
      if (r < table.rowCount()) table.rowCells(r, width, cells);
      else cells.assign(width, SheetCell{});
      body_ += "<table:table-row>";
      // Empty cells are gathered like empty rows: two between A and D become one cell repeated
      // twice, and a run at the end of the row is dropped.
      size_t gap = 0;
      size_t nextFormula = 0;
      for (size_t column = 0; column < cells.size(); ++column) {
        const SheetCell& c = cells[column];
        const CellFormula* formula = nullptr;
        // Formulas come sorted by column, one a cell, and the row is wide enough for all of them,
        // so a single index keeps step.
        if (nextFormula < formulas.size() && formulas[nextFormula]->column == column) formula = formulas[nextFormula++];
        // A merged range's first cell spans it; its other cells are covered.
        const SheetLayout::Merge* spans = nullptr;
        bool covered = false;
        for (const SheetLayout::Merge& m : active) {
          if (column < m.firstColumn || column > m.lastColumn) continue;
          if (m.firstRow == r && m.firstColumn == column) spans = &m;
          else covered = true;
        }
        if (c.type == CellType::Empty && !formula && !spans && !covered) {
          ++gap;
          continue;
        }
        if (gap == 1) body_ += "<table:table-cell/>";
        else if (gap > 1) body_ += fmt::format("<table:table-cell table:number-columns-repeated=\"{}\"/>", gap);
        gap = 0;
        appendCell(c, c.format < styleOf.size() ? styleOf[c.format] : 0, c.format < kindOf.size() ? kindOf[c.format] : "float",
                   formula, spans, covered);
      }
      body_ += "</table:table-row>";
      // Looked at after whole rows only, so body_ can pass the limit by as much as one row.
      if (body_.size() >= kSpillBytes) QV_TRY(spill());
    }
    body_ += "</table:table>";
    return {};
  }

  Status close() override {
    std::string content(kContentHead);
    content += "<office:automatic-styles>";
    content += automatic_;
    content += "</office:automatic-styles><office:body><office:spreadsheet>";
    // The ODF package format wants mimetype as the first entry and uncompressed, so that the file
    // type can be read at a fixed place.
    QV_TRY(writer_.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zip::Method::Stored));
    if (frozen_.empty()) {
      QV_TRY(writer_.add("META-INF/manifest.xml", std::string(kManifest)));
    } else {
      std::string manifest(kManifest);
      manifest.insert(manifest.rfind("</manifest:manifest>"),
                      " <manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>\n");
      QV_TRY(writer_.add("META-INF/manifest.xml", std::move(manifest)));
      QV_TRY(writer_.add("settings.xml", settings()));
    }
    // Nothing was spilled, so the whole body is still in memory and no temporary file is needed.
    if (!spilled_) {
      content += body_;
      body_.clear();
      content += kContentTail;
      QV_TRY(writer_.add("content.xml", std::move(content)));
      return writer_.close();
    }
    // The styles come before the body, and are known only now: the content
    // is laid out in a file of its own, the body copied in after them.
    auto whole = files::TempFile::create(folder_, ".content-", ".xml");
    if (!whole) return std::move(whole).error();
    QV_TRY(writeAll(whole->fd(), content));
    QV_TRY(copyAll(spilled_->fd(), whole->fd()));
    spilled_.reset();
    // body_ now holds just what came after the last spill, so it follows the copied part.
    body_ += kContentTail;
    QV_TRY(writeAll(whole->fd(), body_));
    body_.clear();
    whole->close();
    QV_TRY(writer_.addFile("content.xml", whole->path()));
    return writer_.close();
  }

 private:
  // How a format code is written: its style number, 0 for none, and the kind of value its numbers
  // are. "date", "time" and "percentage" are treated apart in appendCell; any other kind is
  // written as a float.
  struct StyleRef {
    int number;
    std::string kind;
  };

  // A distinct, non-empty name without the characters the applications refuse.
  std::string sheetName(const std::string& wanted) {
    // "a/b" becomes "a_b", and a second sheet of that name "a_b (2)".
    std::string base;
    for (char c : wanted) base += std::string_view("[]*?:/\\").find(c) == std::string_view::npos ? c : '_';
    if (base.empty()) base = "Sheet" + std::to_string(used_.size() + 1);
    if (base.size() > kMaxOdsSheetName) base.resize(kMaxOdsSheetName);
    std::string name = base;
    for (int n = 2; used_.count(name); ++n) name = base + " (" + std::to_string(n) + ")";
    used_.emplace(name, true);
    return name;
  }

  // Appends one cell to body_: the opening tag with its attributes, then the displayed text. A
  // covered cell differs only in its element name, so a value hidden under a merged range is kept.
  void appendCell(const SheetCell& c, int style, const std::string& kind, const CellFormula* formula,
                  const SheetLayout::Merge* spans = nullptr, bool covered = false) {
    const std::string_view element = covered ? "table:covered-table-cell" : "table:table-cell";
    body_ += '<';
    body_ += element;
    if (style > 0) body_ += fmt::format(" table:style-name=\"ce{}\"", style);
    if (spans) {
      body_ += fmt::format(" table:number-columns-spanned=\"{}\" table:number-rows-spanned=\"{}\"",
                           spans->lastColumn - spans->firstColumn + 1, spans->lastRow - spans->firstRow + 1);
    }
    if (formula) {
      if (std::optional<std::string> text = toOpenFormula(formula->text)) {
        body_ += " table:formula=\"";
        text::appendXMLAttribute(body_, *text);
        body_ += '"';
        if (formula->arrayRows > 0 && formula->arrayColumns > 0) {
          body_ += fmt::format(" table:number-matrix-columns-spanned=\"{}\" table:number-matrix-rows-spanned=\"{}\"",
                               formula->arrayColumns, formula->arrayRows);
        }
      } else {
        // The formula could not be turned into OpenFormula: the cell is written with its value
        // alone and counted.
        ++keptAsValues_;
      }
    }
    // Style, span and formula are already in the tag, so a formula without a result ends here with
    // no value.
    if (c.type == CellType::Empty) {
      body_ += "/>";
      return;
    }
    if (c.type == CellType::Number) {
      // A date for which isoDateTime gives no text, or a time of 1e7 days or more either way,
      // falls through to the plain number.
      std::string iso;
      if (kind == "date" && !(iso = isoDateTime(c.number)).empty()) {
        body_ += " office:value-type=\"date\" office:date-value=\"" + iso + "\"";
      } else if (kind == "time" && std::fabs(c.number) < 1e7) {
        body_ += " office:value-type=\"time\" office:time-value=\"" + isoDuration(c.number) + "\"";
      } else {
        // The number goes out unscaled for percentages too: 0.5 stays 0.5, and the displayed text
        // carries the percent form.
        body_ += kind == "percentage" ? " office:value-type=\"percentage\" office:value=\"" : " office:value-type=\"float\" office:value=\"";
        appendDouble(body_, c.number);
        body_ += '"';
      }
    } else if (c.type == CellType::Boolean) {
      body_ += c.number != 0 ? " office:value-type=\"boolean\" office:boolean-value=\"true\""
                             : " office:value-type=\"boolean\" office:boolean-value=\"false\"";
    } else {
      body_ += " office:value-type=\"string\"";
    }
    body_ += '>';
    appendParagraphs(body_, c.text);
    body_ += "</";
    body_ += element;
    body_ += '>';
  }

  // The table's columns: runs of one width (an automatic column style each), the others bare.
  void appendColumns(const SheetLayout& layout, size_t columns) {
    // -1 marks a column without a width. Widths may reach past the cells, which lengthens the
    // list: 3 columns of cells and a width for columns 0 to 4 give 5. Where entries overlap, the
    // later one wins.
    std::vector<double> widths(columns, -1);
    for (const SheetLayout::Width& w : layout.widths) {
      if (w.first >= kMaxColumns) continue;
      const size_t last = std::min<size_t>(w.last, kMaxColumns - 1);
      if (last >= widths.size()) widths.resize(last + 1, -1);
      for (size_t c = w.first; c <= last; ++c) widths[c] = w.width;
    }
    // Widths 10, 10, -1, -1, -1 give one styled column repeated twice and one bare column repeated
    // three times.
    for (size_t c = 0; c < widths.size();) {
      size_t run = 1;
      while (c + run < widths.size() && widths[c + run] == widths[c]) ++run;
      body_ += "<table:table-column";
      if (widths[c] >= 0) body_ += fmt::format(" table:style-name=\"{}\"", columnStyle(widths[c]));
      if (run > 1) body_ += fmt::format(" table:number-columns-repeated=\"{}\"", run);
      body_ += "/>";
      c += run;
    }
  }

  // The automatic style of columns `width` characters wide: the width in
  // centimetres, 7 pixels a character at 96 pixels an inch.
  std::string columnStyle(double width) {
    auto it = columnStyles_.find(width);
    if (it != columnStyles_.end()) return it->second;
    std::string name = "co" + std::to_string(columnStyles_.size() + 1);
    std::string cm;
    // A width of 10 is 70 pixels, about 1.85 cm.
    appendDouble(cm, width * 7 / 96 * 2.54);
    automatic_ += fmt::format("<style:style style:name=\"{}\" style:family=\"table-column\">"
                              "<style:table-column-properties style:column-width=\"{}cm\"/></style:style>",
                              name, cm);
    columnStyles_.emplace(width, name);
    return name;
  }

  // settings.xml: the frozen rows and columns of each sheet that has them.
  std::string settings() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\"><office:settings>"
        "<config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed config:name=\"Views\">"
        "<config:config-item-map-entry><config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
        "<config:config-item-map-named config:name=\"Tables\">";
    auto item = [](std::string_view name, std::string_view type, uint32_t value) {
      return fmt::format("<config:config-item config:name=\"{}\" config:type=\"{}\">{}</config:config-item>", name, type, value);
    };
    for (const Frozen& f : frozen_) {
      out += "<config:config-item-map-entry config:name=\"";
      text::appendXMLQuoted(out, f.sheet);
      out += "\">";
      out += item("HorizontalSplitMode", "short", f.columns > 0 ? 2 : 0);
      out += item("VerticalSplitMode", "short", f.rows > 0 ? 2 : 0);
      // Columns count from 0, so the number frozen is also the index of the first column that
      // scrolls: with 0 and 1 frozen it is 2. The same holds for rows, and PositionRight and
      // PositionBottom below use it as the start of the scrolling part.
      out += item("HorizontalSplitPosition", "int", f.columns);
      out += item("VerticalSplitPosition", "int", f.rows);
      out += item("ActiveSplitRange", "short", 2);
      out += item("PositionLeft", "int", 0) + item("PositionRight", "int", f.columns);
      out += item("PositionTop", "int", 0) + item("PositionBottom", "int", f.rows);
      out += "</config:config-item-map-entry>";
    }
    out += "</config:config-item-map-named></config:config-item-map-entry></config:config-item-map-indexed>"
           "</config:config-item-set></office:settings></office:document-settings>\n";
    return out;
  }

  // A big body goes to a file beside the output as it is made, in pieces of
  // about this size, instead of being held whole.
  static constexpr size_t kSpillBytes = size_t{1} << 20;
  // Closes the body elements opened in close() and the root opened by kContentHead.
  static constexpr std::string_view kContentTail = "</office:spreadsheet></office:body></office:document-content>\n";

  // Moves body_ to the end of the temporary file, which is made on the first call, so small
  // workbooks never create one. Clearing body_ matters: close() appends whatever it still holds
  // after the file's contents.
  Status spill() {
    if (!spilled_) {
      auto file = files::TempFile::create(folder_, ".body-", ".xml");
      if (!file) return std::move(file).error();
      spilled_.emplace(std::move(*file));
    }
    QV_TRY(writeAll(spilled_->fd(), body_));
    body_.clear();
    return {};
  }

  size_t formulasKeptAsValues() const override { return keptAsValues_; }

  struct Frozen {
    std::string sheet;
    uint32_t rows, columns;
  };
  std::vector<Frozen> frozen_;
  std::string lastName_;
  std::map<double, std::string> columnStyles_;  // by width

  zip::Writer writer_;
  std::string folder_;
  size_t keptAsValues_ = 0;
  // Set by the first spill; close() goes by it to choose between building the content in memory
  // and in a file.
  std::optional<files::TempFile> spilled_;
  std::map<std::string, StyleRef> styles_;  // by format code
  std::map<std::string, bool> used_;
  std::string automatic_;
  std::string body_;
};

}  // namespace

Expected<std::unique_ptr<WorkbookOutput>> createXlsxOutput(const std::string& path) {
  auto writer = XlsxWriter::create(path);
  if (!writer) return std::move(writer).error();
  return std::unique_ptr<WorkbookOutput>(std::make_unique<XlsxOutput>(std::move(*writer)));
}

Expected<std::unique_ptr<WorkbookOutput>> createOdsOutput(const std::string& path) {
  auto writer = zip::Writer::create(path);
  if (!writer) return std::move(writer).error();
  const size_t slash = path.rfind('/');
  // Temporary files go in the output's own folder: "out.ods" gives ".", "/out.ods" gives "/" and
  // "/data/out.ods" gives "/data".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return std::unique_ptr<WorkbookOutput>(std::make_unique<OdsOutput>(std::move(*writer), std::move(folder)));
}

}  // namespace workbook

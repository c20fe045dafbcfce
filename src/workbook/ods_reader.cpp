/*
 * Reads the sheets of an OpenDocument spreadsheet by passing its XML parts through event handlers
 * and handing finished tables to a callback one after another. Opening gathers styles from
 * styles.xml; a read copies them, adds frozen panes from settings.xml when formulas are wanted,
 * then runs content.xml through ContentHandler. That handler gives elements outside tables to a
 * StyleCollector, buffers the cells of a row, and writes them to the table when the row ends and
 * the limits hold. Styles must come before the cells that use them, because lookups happen while
 * cells are read. Errors travel in the handler's failure member; a deliberate stop takes the same
 * path, with a flag that turns it back into success.
 */
#include "workbook/ods_reader.h"

#include "workbook/formula.h"

#include "workbook/iso_dates.h"
#include "workbook/ods_styles.h"
#include "text/utf8.h"
#include "workbook/number_format.h"
#include "xml/parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

namespace workbook {

namespace {

// Both limits are counts, while columns and rows are numbered from 0 here, so the last usable
// column is 16383 and the last usable row 1048575.
constexpr uint64_t kMaxColumns = 16384;
constexpr uint64_t kMaxRows = 1048576;
// The most bytes of text the sheets of one read may show, repeats included.
constexpr size_t kMaxTextBytes = size_t{2} << 30;

// Looks through a list of alternating names and values that ends with a null name. The first match
// wins, and the view returned borrows the value's characters rather than copying them.
std::optional<std::string_view> attr(const char** attrs, std::string_view name) {
  for (size_t i = 0; attrs[i]; i += 2) {
    if (name == attrs[i]) return std::string_view(attrs[i + 1]);
  }
  return std::nullopt;
}

// A repeat count: at least 1; past `limit` it is `limit`.
uint64_t repeatOf(const char** attrs, std::string_view name, uint64_t limit) {
  auto v = attr(attrs, name);
  if (!v) return 1;
  uint64_t n = 0;
  // Parsing stops at the first character that is not a digit, so "3x" counts as 3. A minus sign is
  // not accepted for an unsigned number, so "-2" falls to the default of 1.
  auto r = std::from_chars(v->data(), v->data() + v->size(), n);
  if (r.ec == std::errc::result_out_of_range) return limit;
  if (r.ec != std::errc() || n == 0) return 1;
  return std::min(n, limit);
}

// Parses a decimal number that must fill the whole string: "1.5" is accepted, "1.5x" and "" are
// not. Infinity and NaN are refused too, so a cell value is finite.
std::optional<double> number(std::string_view s) {
  double d = 0;
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The match is exact, case and punctuation included, so ordinary text that merely contains such a
// word stays text.
bool isErrorText(std::string_view s) {
  for (std::string_view e : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"}) {
    if (s == e) return true;
  }
  return false;
}

// The local name of a prefixed attribute name.
std::string localOf(const char* name) {
  // Cuts at the first colon, so "number:decimal-places" becomes "decimal-places"; a name without a
  // colon is returned whole.
  const char* colon = std::strchr(name, ':');
  return colon ? std::string(colon + 1) : std::string(name);
}

// Data styles and cell styles, from styles.xml and content.xml's automatic styles.
struct Styles {
  OdfDataStyles data;
  // Either name may be empty: no parent ends the search in dataStyleOf(), and no data style sends
  // it on to the parent.
  struct CellStyle {
    std::string parent;
    std::string dataStyle;
  };
  std::map<std::string, CellStyle> cells;
  std::map<std::string, double> columnWidths;  // column style -> width in characters
  struct Frozen {
    uint32_t rows = 0, columns = 0;
  };
  std::map<std::string, Frozen> frozen;  // by table name, from settings.xml

  // The data style a cell style uses, through its parents.
  std::string dataStyleOf(const std::string& cellStyle) const {
    std::string name = cellStyle;
    // A style's own data style wins over an inherited one. The search looks at eight styles at the
    // most, which also ends it when parents form a circle.
    for (int depth = 0; depth < 8; ++depth) {
      auto it = cells.find(name);
      if (it == cells.end()) return {};
      if (!it->second.dataStyle.empty()) return it->second.dataStyle;
      name = it->second.parent;
    }
    return {};
  }
};

// These local names both open a data style and close it in StyleCollector; the name is also stored
// as the style's kind, which is how boolean styles are recognised later.
bool isDataStyle(std::string_view name) {
  return name == "number-style" || name == "currency-style" || name == "percentage-style" || name == "date-style" ||
         name == "time-style" || name == "boolean-style" || name == "text-style";
}

// Collects styles wherever they stand.
class StyleCollector {
 public:
  explicit StyleCollector(Styles& styles) : styles_(styles) {}

  // True when the element belonged to a style.
  bool start(std::string_view name, const char** attrs) {
    // While a data style is open, whatever element arrives is taken as part of it. Conditions and
    // text properties are stored on the style itself and leave depth_ alone; other elements become
    // pieces and raise it. end() must make the same distinction or the depth would drift.
    if (current_) {
      if (name == "map") {
        current_->maps.push_back({std::string(attr(attrs, "style:condition").value_or("")),
                                  std::string(attr(attrs, "style:apply-style-name").value_or(""))});
      } else if (name == "text-properties") {
        auto color = attr(attrs, "fo:color");
        // Only pure red is noted, in these two spellings; other colours leave the style unchanged.
        if (color && (*color == "#ff0000" || *color == "#FF0000")) current_->red = true;
      } else {
        OdfDataStyle::Piece piece;
        piece.element = std::string(name);
        // Keys lose their prefix, so two attributes that differ only by prefix share one entry and
        // the later one stays.
        for (size_t i = 0; attrs[i]; i += 2) piece.attributes[localOf(attrs[i])] = attrs[i + 1];
        current_->pieces.push_back(std::move(piece));
        if (name == "text" || name == "currency-symbol") inText_ = true;
        ++depth_;
      }
      return true;
    }
    if (isDataStyle(name)) {
      auto styleName = attr(attrs, "style:name");
      if (!styleName) return false;
      OdfDataStyle& s = styles_.data[std::string(*styleName)];
      // A style defined again replaces the earlier one entirely. Without this reset, its pieces
      // would be added to those of the first definition, for instance one of the same name from
      // styles.xml.
      s = OdfDataStyle();
      s.kind = std::string(name);
      for (size_t i = 0; attrs[i]; i += 2) s.attributes[localOf(attrs[i])] = attrs[i + 1];
      // The pointer refers into the style map. It stays good until end() clears it, since the
      // branch for an open style adds nothing to that map.
      current_ = &s;
      depth_ = 0;
      return true;
    }
    if (name == "style") {
      auto styleName = attr(attrs, "style:name");
      auto family = attr(attrs, "style:family");
      if (styleName && family && *family == "table-cell") {
        styles_.cells[std::string(*styleName)] = {std::string(attr(attrs, "style:parent-style-name").value_or("")),
                                                  std::string(attr(attrs, "style:data-style-name").value_or(""))};
      }
      // Any style that is not a named column style clears the name, so a later width element
      // cannot be credited to a column style that was read before.
      columnStyle_ = styleName && family && *family == "table-column" ? std::string(*styleName) : std::string();
    } else if (name == "table-column-properties" && !columnStyle_.empty()) {
      if (auto width = attr(attrs, "style:column-width")) {
        if (auto chars = charactersOf(*width)) styles_.columnWidths[columnStyle_] = *chars;
      }
    }
    return false;
  }

  // A length ("2.258cm", "0.89in", "64pt") as a width in characters of the
  // default font: 7 pixels a character at 96 pixels an inch.
  static std::optional<double> charactersOf(std::string_view length) {
    // Pixels in one of each unit. For "64pt": 64 * 96 / 72 is 85.333 pixels, and divided by 7 that
    // makes 12.190476190 characters.
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"in", 96.0}, {"pt", 96 / 72.0}, {"pc", 16.0}, {"px", 1.0}};
    for (const auto& [unit, pixels] : kUnits) {
      if (!length.ends_with(unit)) continue;
      const std::string_view digits = length.substr(0, length.size() - unit.size());
      double n = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // Writing the test as !(n >= 0) refuses NaN along with negative lengths, and the upper bound
      // refuses infinity. A refused length leaves the column without a recorded width.
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !(n >= 0) || n > 1e6) return std::nullopt;
      const double chars = n * pixels / 7;
      // Rounding to nine decimals removes the noise that the unit conversion leaves in the last
      // digits.
      return std::round(chars * 1e9) / 1e9;
    }
    return std::nullopt;
  }

  // Undoes what start() did. A data style closes only at depth 0, so a nested element that happens
  // to carry a data style's name is treated as a piece.
  bool end(std::string_view name) {
    if (!current_) return false;
    if (depth_ == 0 && isDataStyle(name)) {
      current_ = nullptr;
      return true;
    }
    if (name == "map" || name == "text-properties") return true;
    inText_ = false;
    --depth_;
    return true;
  }

  bool text(std::string_view s) {
    if (!current_ || !inText_ || current_->pieces.empty()) return false;
    // Text is appended rather than assigned because a parser may deliver one run of characters in
    // several parts.
    current_->pieces.back().text.append(s);
    return true;
  }

 private:
  Styles& styles_;
  OdfDataStyle* current_ = nullptr;
  int depth_ = 0;
  bool inText_ = false;
  std::string columnStyle_;  // the column style being read
};

// settings.xml: the frozen rows and columns of each table, as the views'
// split modes (2: frozen) and positions give them.
class SettingsHandler : public xml::Handler {
 public:
  explicit SettingsHandler(Styles& styles) : styles_(styles) {}
  void start(std::string_view name, const char** attrs) override {
    ++depth_;
    const std::string_view key = attr(attrs, "config:name").value_or("");
    // The depth of the "Tables" map is remembered so that only entries directly below it count as
    // tables. Entries at other depths, such as those that hold the views, are passed over.
    if (name == "config-item-map-named" && key == "Tables") tables_ = depth_;
    else if (name == "config-item-map-entry" && tables_ > 0 && depth_ == tables_ + 1) table_ = std::string(key), modes_ = {};
    else if (name == "config-item" && !table_.empty()) item_ = std::string(key), value_.clear();
  }
  void end(std::string_view name) override {
    if (name == "config-item" && !item_.empty()) {
      // from_chars leaves the number untouched when it fails, so a value that is not a number, or
      // too large for 32 bits, counts as 0 and freezes nothing.
      uint32_t v = 0;
      std::from_chars(value_.data(), value_.data() + value_.size(), v);
      if (item_ == "HorizontalSplitMode") modes_[0] = v;
      else if (item_ == "VerticalSplitMode") modes_[1] = v;
      else if (item_ == "HorizontalSplitPosition") modes_[2] = v;
      else if (item_ == "VerticalSplitPosition") modes_[3] = v;
      // Clearing the name stops text() from collecting the characters that stand between items.
      item_.clear();
    } else if (name == "config-item-map-entry" && depth_ == tables_ + 1 && !table_.empty()) {
      // A horizontal split separates columns and a vertical one rows. Modes and positions {2, 0,
      // 3, 0} thus freeze three columns and no rows. The cap of one less than the limit keeps at
      // least one column and one row outside the frozen part.
      const uint32_t columns = modes_[0] == 2 ? std::min<uint32_t>(modes_[2], kMaxColumns - 1) : 0;
      const uint32_t rows = modes_[1] == 2 ? std::min<uint32_t>(modes_[3], kMaxRows - 1) : 0;
      // The number of entries is bounded, so the map cannot grow without end on a settings part
      // that lists very many tables.
      if ((rows > 0 || columns > 0) && styles_.frozen.size() < 65536) styles_.frozen[table_] = {rows, columns};
      table_.clear();
    } else if (name == "config-item-map-named" && depth_ == tables_) {
      tables_ = 0;
    }
    // Lowered last, because the comparisons above need the depth that start() saw for this same
    // element.
    --depth_;
  }
  void text(std::string_view s) override {
    // Collection stops once 32 bytes are held, which is ample for the 32-bit numbers read here.
    if (!item_.empty() && value_.size() < 32) value_.append(s);
  }

 private:
  Styles& styles_;
  int depth_ = 0, tables_ = 0;
  std::string table_, item_, value_;
  // In order: horizontal mode, vertical mode, horizontal position, vertical position. Reset at the
  // start of a table's entry, so a missing item counts as 0.
  std::array<uint32_t, 4> modes_{};
};

class StylesHandler : public xml::Handler {
 public:
  explicit StylesHandler(Styles& styles) : collector_(styles) {}
  void start(std::string_view name, const char** attrs) override { collector_.start(name, attrs); }
  void end(std::string_view name) override { collector_.end(name); }
  void text(std::string_view s) override { collector_.text(s); }

 private:
  StyleCollector collector_;
};

// One cell of the row being read, its text kept in the row's buffer.
struct PendingCell {
  uint64_t column;
  uint64_t repeat;
  CellType type;
  double number;
  uint32_t format;
  // Offsets into the row's text rather than pointers, because the buffer may move in memory as
  // later cells are appended to it.
  size_t textStart, textSize;
  int64_t formula = -1;  // its formula among the row's, -1 for none
};

// Follows the nesting of content.xml with the flags inTable_, inRow_ and inCell_; start() and
// end() test them in the same order, so an element is closed by the branch that opened it. A cell
// is gathered between startCell() and finishCell(), and a row reaches the table in finishRow().
class ContentHandler : public xml::Handler {
 public:
  // The callback, the styles and the pick function are kept by reference or pointer, so they must
  // outlive the handler. A pick that holds no function is stored as null, which means that no
  // table is turned down.
  ContentHandler(Styles& styles, size_t count, const SheetSource::SheetFn& onSheet, size_t maxCells,
                 std::vector<std::string>* names = nullptr, const SheetSource::SheetPick* pick = nullptr,
                 bool formulas = false)
      : styles_(styles), collector_(styles), count_(count), onSheet_(onSheet), maxCells_(maxCells), names_(names),
        pick_(pick && *pick ? pick : nullptr), keepFormulas_(formulas) {}

  // Tells a deliberate end after the last wanted table from a real failure; both stop the parser
  // through the same failure member.
  bool stopped() const { return stopped_; }
  bool callbackFailed() const { return callbackFailed_; }

  void start(std::string_view name, const char** attrs) override {
    // Counts the elements open inside a skipped one. ignore() sets the count to 1 for the element
    // itself, and end() brings it back to 0 at the matching close, so skipped content reaches no
    // other branch.
    if (ignored_ > 0) {
      ++ignored_;
      return;
    }
    if (!inTable_) {
      // The collector is offered elements first, which is how automatic styles ahead of the tables
      // are picked up. Inside a table it is not consulted.
      if (collector_.start(name, attrs)) return;
      if (name == "spreadsheet") inSpreadsheet_ = true;
      else if (name == "table" && inSpreadsheet_) startOrSkipTable(attrs);
      return;
    }
    if (inCell_) return startInCell(name, attrs);
    if (name == "table-row") {
      if (inRow_) return ignore();  // rows inside rows are not the sheet's
      inRow_ = true;
      rowRepeat_ = repeatOf(attrs, "table:number-rows-repeated", kMaxRows);
      column_ = 0;
      row_.clear();
      rowText_.clear();
      rowFormulas_.clear();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      if (!inRow_) return ignore();
      startCell(name == "covered-table-cell", attrs);
    } else if (name == "table-column") {
      // Column declarations become half-open ranges: repeats of 3 and then 2 give columns 0 up to
      // 3 and 3 up to 5. columnStyle() relies on that form.
      const uint64_t repeat = repeatOf(attrs, "table:number-columns-repeated", kMaxColumns);
      if (auto style = attr(attrs, "table:default-cell-style-name")) {
        columnStyles_.push_back({columnsDeclared_, columnsDeclared_ + repeat, std::string(*style)});
      }
      // Layout (widths, merges and frozen panes) is gathered only when formulas are kept;
      // otherwise the declaration still serves for default styles.
      if (auto style = attr(attrs, "table:style-name"); style && keepFormulas_ && columnsDeclared_ < kMaxColumns) {
        auto width = styles_.columnWidths.find(std::string(*style));
        if (width != styles_.columnWidths.end()) {
          // The layout takes an inclusive last column: a declaration at column 2 repeated 3 times
          // covers 2 to 4. The test above keeps the start inside the sheet, so the last column is
          // never below the first.
          const uint64_t last = std::min<uint64_t>(columnsDeclared_ + repeat, kMaxColumns) - 1;
          table_.layout().addWidth({static_cast<uint32_t>(columnsDeclared_), static_cast<uint32_t>(last), width->second});
        }
      }
      // Capped so that the sum stays small however many repeated declarations follow; what lies
      // beyond the sheet makes no difference to its cells.
      columnsDeclared_ = std::min(columnsDeclared_ + repeat, kMaxColumns * 2);
    } else if (name == "table" || name == "shapes" || name == "named-expressions" || name == "database-ranges") {
      ignore();
    }
  }

  void end(std::string_view name) override {
    if (ignored_ > 0) {
      --ignored_;
      return;
    }
    if (!inTable_) {
      if (collector_.end(name)) return;
      if (name == "spreadsheet") inSpreadsheet_ = false;
      return;
    }
    if (inCell_) {
      if (name == "table-cell" || name == "covered-table-cell") return finishCell();
      // Depth of open paragraphs, raised in startInCell(). Characters outside a paragraph, such as
      // indentation in the XML, are not part of the cell's text.
      if (name == "p" || name == "h") --paragraph_;
      return;
    }
    if (name == "table-row") return finishRow();
    if (name == "table") finishTable();
  }

  void text(std::string_view s) override {
    if (ignored_ > 0) return;
    if (!inTable_) {
      collector_.text(s);
      return;
    }
    if (inCell_ && paragraph_ > 0 && fits(s.size())) shown_.append(s);
  }

  // Whether the cell's text may grow by `more` bytes: a cell holds at most
  // Table::kMaxCellText, counted before the text is made (a run of spaces
  // is 20 bytes of XML for 65,536 of text).
  bool fits(size_t more) {
    // Called before the text grows, so an oversized run is refused without being built.
    if (shown_.size() + more <= Table::kMaxCellText) return true;
    fail(kindError(ErrorKind::kTooLarge, "too large: a cell of sheet {} shows more than {} bytes", name_, Table::kMaxCellText));
    return false;
  }

 private:
  void ignore() { ignored_ = 1; }
  void fail(Error e) {
    // The first failure is kept, since later ones may only follow from it.
    if (!failure) failure = std::move(e);
  }

  // A table is read when it is among the first `count` and picked; any
  // other is only named (when every name is wanted), its content skipped.
  void startOrSkipTable(const char** attrs) {
    std::string name(attr(attrs, "table:name").value_or(""));
    // The index given to pick counts the tables passed over as well. With a count of 2 and the
    // first table refused, the second can still be read but the third cannot.
    const bool read = tables_ < count_ && (!pick_ || (*pick_)(tables_, name));
    ++tables_;
    if (!read) {
      if (names_) names_->push_back(std::move(name));
      return ignore();
    }
    inTable_ = true;
    name_ = std::move(name);
    if (names_) names_->push_back(name_);
    table_ = Table();
    // The cached format indexes belong to the table that issued them, so the cache must be emptied
    // with each new table. lastStyle_ points into it and has to be cleared at the same time.
    styleInfos_.clear();
    lastStyle_ = nullptr;
    columnStyles_.clear();
    columnsDeclared_ = 0;
    rowsRead_ = 0;
    pendingRows_ = 0;
  }

  void startInCell(std::string_view name, const char** attrs) {
    // Notes and nested tables hold paragraphs of their own, which would otherwise be added to the
    // cell's text.
    if (name == "annotation" || name == "table" || name == "note") return ignore();
    if (name == "p" || name == "h") {
      // A line break goes between paragraphs and not before the first: paragraphs "a" and "b" give
      // "a", a newline and "b", and an empty first paragraph still counts.
      if (paragraphs_++ > 0) shown_ += '\n';
      ++paragraph_;
      return;
    }
    if (paragraph_ == 0) return;
    if (name == "s") {
      const uint64_t spaces = repeatOf(attrs, "text:c", 1 << 16);
      if (fits(spaces)) shown_.append(spaces, ' ');
    } else if (name == "tab") {
      shown_ += '\t';
    } else if (name == "line-break") {
      shown_ += '\n';
    }
  }

  void startCell(bool covered, const char** attrs) {
    // The limit is far above the number of columns on purpose. A count cut to the sheet's width
    // would hide a cell repeated too far, which finishCell() must be able to see.
    cellRepeat_ = repeatOf(attrs, "table:number-columns-repeated", uint64_t{1} << 40);
    inCell_ = true;
    covered_ = covered;
    shown_.clear();
    paragraphs_ = 0;
    paragraph_ = 0;
    type_ = CellType::Empty;
    number_ = 0;
    stringValue_.reset();
    // A covered cell lies under a merge and contributes no content. finishCell() uses just its
    // repeat count, to move on to the right column.
    if (covered) return;
    if (keepFormulas_) {
      const uint64_t columns = repeatOf(attrs, "table:number-columns-spanned", kMaxColumns);
      const uint64_t rows = repeatOf(attrs, "table:number-rows-spanned", kMaxRows);
      // Empty rows are held back in pendingRows_ until a row with content follows, so the current
      // row's index is the sum of both counters.
      const uint64_t row = rowsRead_ + pendingRows_;
      if ((columns > 1 || rows > 1) && column_ < kMaxColumns && row < kMaxRows) {
        // Corners are inclusive and held within the sheet: a cell at row 4, column 1 that spans 3
        // rows and 2 columns merges rows 4 to 6 and columns 1 to 2.
        table_.layout().addMerge({static_cast<uint32_t>(row), static_cast<uint32_t>(column_),
                                  static_cast<uint32_t>(std::min<uint64_t>(row + rows, kMaxRows) - 1),
                                  static_cast<uint32_t>(std::min<uint64_t>(column_ + columns, kMaxColumns) - 1)});
      }
    }
    // One pass over the attributes.
    std::string_view valueType, styleName, formula, calcType, value, dateValue, timeValue, booleanValue;
    // A pointer rather than a view, so that null can mean the attribute is absent while an empty
    // string still counts as given.
    const char* stringValue = nullptr;
    for (size_t i = 0; attrs[i]; i += 2) {
      const std::string_view name = attrs[i];
      const char* v = attrs[i + 1];
      if (name == "office:value-type") valueType = v;
      else if (name == "office:value") value = v;
      else if (name == "table:style-name") styleName = v;
      else if (name == "table:formula") formula = v;
      else if (name == "calcext:value-type") calcType = v;
      else if (name == "office:date-value") dateValue = v;
      else if (name == "office:time-value") timeValue = v;
      else if (name == "office:boolean-value") booleanValue = v;
      else if (name == "office:string-value") stringValue = v;
    }
    // A cell without a style of its own takes the default of its column, or the style named
    // "Default" when the column has none.
    if (styleName.empty()) styleName = columnStyle(column_);
    const StyleInfo& style = styleInfo(styleName);
    format_ = style.format;
    const bool booleanStyle = style.boolean;
    // Noted even when formulas are not kept, because finishCell() needs it to recognise errors and
    // results that are absent.
    formula_ = !formula.empty();
    pendingFormula_.reset();
    // LibreOffice keeps a boolean of another workbook as the formula TRUE() or FALSE(): a value.
    if (keepFormulas_ && formula_ && formula != "of:=TRUE()" && formula != "of:=FALSE()") keepFormula(formula, attrs);
    // Tested first because an error cell may carry another value type in its standard attribute.
    if (calcType == "error") {
      type_ = CellType::Error;
    } else if (valueType == "float" || valueType == "percentage" || valueType == "currency") {
      // A value that cannot be parsed leaves the type Empty. finishCell() then turns the cell into
      // text if it shows any, so what was visible is not lost; dates and times behave the same
      // way.
      if (auto v = number(value)) {
        number_ = *v;
        // LibreOffice keeps a boolean of another workbook as a formula giving 1 or 0.
        const bool boolean = booleanStyle || formula == "of:=TRUE()" || formula == "of:=FALSE()";
        type_ = boolean ? CellType::Boolean : CellType::Number;
        if (boolean) number_ = *v != 0 ? 1 : 0;
      }
    } else if (valueType == "date") {
      if (auto v = serialOfIsoDate(dateValue)) {
        number_ = *v;
        type_ = CellType::Number;
      }
    } else if (valueType == "time") {
      if (auto v = daysOfIsoDuration(timeValue)) {
        number_ = *v;
        type_ = CellType::Number;
      }
    } else if (valueType == "boolean") {
      type_ = CellType::Boolean;
      number_ = booleanValue == "true" || booleanValue == "1" ? 1 : 0;
    } else if (valueType == "string") {
      type_ = CellType::Text;
      // Kept aside as a fallback: the paragraphs, when they hold text, take precedence over this
      // attribute.
      if (stringValue) stringValue_ = std::string(stringValue);
    }
    // A cell without a value type may still show text.
  }

  std::string_view columnStyle(uint64_t column) const {
    // Ranges are searched in the order they were declared, and declarations do not overlap because
    // each starts where the one before ended.
    for (const auto& range : columnStyles_) {
      if (column >= range.begin && column < range.end) return range.style;
    }
    return "Default";
  }

  struct StyleInfo {
    uint32_t format = 0;
    bool boolean = false;
  };

  // What a cell style means for its cells, looked up once per style (and
  // not at all for a run of cells of one style).
  const StyleInfo& styleInfo(std::string_view name) {
    // Runs of cells in one style skip the map lookup and the key string it needs. Holding a
    // pointer to the entry is sound because an unordered_map keeps its elements in place when it
    // grows.
    if (lastStyle_ && name == lastStyle_->first) return lastStyle_->second;
    auto it = styleInfos_.find(std::string(name));
    if (it == styleInfos_.end()) {
      StyleInfo info;
      const std::string dataStyle = styles_.dataStyleOf(std::string(name));
      auto ds = styles_.data.find(dataStyle);
      info.boolean = ds != styles_.data.end() && ds->second.kind == "boolean-style";
      info.format = table_.formatIndex(formatCodeOf(styles_.data, dataStyle));
      it = styleInfos_.emplace(std::string(name), info).first;
    }
    lastStyle_ = &*it;
    return it->second;
  }

  // The cell's formula in OOXML's form, with its array's extent; counted as
  // kept as a value when it cannot be translated.
  void keepFormula(std::string_view formula, const char** attrs) {
    // A formula over the length limit is not translated at all and is treated like one that has no
    // translation: the cell keeps its value.
    std::optional<std::string> text = formula.size() <= kMaxFormulaText ? fromOpenFormula(formula) : std::nullopt;
    if (!text) {
      unkeptFormula_ = true;
      return;
    }
    CellFormula f;
    f.text = std::move(*text);
    // The presence of the column span marks an array formula; when the row span is absent,
    // repeatOf() supplies 1.
    if (auto columns = attr(attrs, "table:number-matrix-columns-spanned")) {
      f.arrayColumns = static_cast<uint32_t>(std::min<uint64_t>(repeatOf(attrs, "table:number-matrix-columns-spanned", kMaxColumns), kMaxColumns));
      f.arrayRows = static_cast<uint32_t>(std::min<uint64_t>(repeatOf(attrs, "table:number-matrix-rows-spanned", kMaxRows), kMaxRows));
    }
    pendingFormula_ = std::move(f);
  }

  // Settles the cell's type and text, then adds it to the row's buffer. The steps depend on their
  // order: the type is corrected first, a text is supplied where none was shown, and only then is
  // it decided whether the cell is kept.
  void finishCell() {
    inCell_ = false;
    // The count waits until here and uses the repeat, so a formula repeated over 5 cells counts as
    // 5.
    if (unkeptFormula_ && !covered_) table_.countFormulasKeptAsValues(cellRepeat_);
    unkeptFormula_ = false;
    const uint64_t first = column_;
    // The position moves on before any return below, so cells that are dropped still take up their
    // columns. The cap keeps repeated huge counts from overflowing.
    column_ = std::min(column_ + cellRepeat_, uint64_t{1} << 42);
    if (covered_) return;
    // Must precede the error test. A formula cell without a value type that shows "#N/A" goes from
    // Empty to Text here and then to Error below.
    if (type_ == CellType::Empty && !shown_.empty()) type_ = CellType::Text;
    // gnumeric writes a formula's error as the string of its text.
    if (type_ == CellType::Text && formula_ && isErrorText(shown_)) type_ = CellType::Error;
    if (type_ == CellType::Text && shown_.empty() && stringValue_) shown_ = *stringValue_;
    if (type_ == CellType::Boolean && shown_.empty()) shown_ = number_ != 0 ? "TRUE" : "FALSE";
    if (type_ == CellType::Number && shown_.empty()) {
      // No paragraph: shown as its format shows it.
      NumberFormat::parse(table_.formatCode(format_)).appendNumber(shown_, number_, false);
    }
    // Reached with nothing to show and no usable value, so the formula came without a stored
    // result; such cells are counted even when the formula itself is kept.
    if (type_ == CellType::Empty && shown_.empty() && formula_) table_.countFormulasWithoutResult(cellRepeat_);
    // A cell with nothing to show is dropped unless it carries a formula to keep. This comes
    // before the column check, so a long run of empty cells may reach past the last column without
    // an error.
    if ((type_ == CellType::Empty || shown_.empty()) && !pendingFormula_) return;
    // For example, a cell at column 16383 repeated twice ends at 16385, past the limit of 16384,
    // and fails the read.
    if (first + cellRepeat_ > kMaxColumns) {
      return fail(errorf("cell repeated past column {} in row {} of sheet {}", kMaxColumns, rowsRead_ + pendingRows_ + 1, name_));
    }
    int64_t formula = -1;
    if (pendingFormula_) {
      formula = static_cast<int64_t>(rowFormulas_.size());
      rowFormulas_.push_back(std::move(*pendingFormula_));
      pendingFormula_.reset();
    }
    // The offset is the buffer's size before the text is added, so this must stay ahead of the
    // append on the next line.
    row_.push_back({first, cellRepeat_, type_, number_, format_, rowText_.size(), shown_.size(), formula});
    rowText_ += shown_;
    rowCells_ += cellRepeat_;
  }

  void finishRow() {
    inRow_ = false;
    const uint64_t repeat = rowRepeat_;
    if (row_.empty()) {
      // Rows without content are counted, not stored, and those at the end of a sheet are never
      // added. One more than the limit is enough for the check below to fail if content follows.
      pendingRows_ = std::min(pendingRows_ + repeat, kMaxRows + 1);
      return;
    }
    if (rowsRead_ + pendingRows_ + repeat > kMaxRows) {
      return fail(errorf("sheet {} has more than {} rows", name_, kMaxRows));
    }
    // What the repeats would make, counted before any of it is made, over
    // every sheet of the read: cells, and the bytes of text they show.
    uint64_t cells = 0, bytes = 0;
    // A text cell repeated 3 times and a single formula cell that shows text make 3 + 2 = 5 cells.
    // Their bytes are multiplied by the same repeats, formula text included.
    for (const PendingCell& c : row_) {
      const bool both = c.formula >= 0 && c.textSize > 0;  // a formula counts as a cell of its own
      cells += c.repeat * (both ? 2 : 1);
      bytes += (c.textSize + (c.formula >= 0 ? rowFormulas_[static_cast<size_t>(c.formula)].text.size() : 0)) * c.repeat;
    }
    rowCells_ = 0;
    // Compares the total with the limit before the table is touched, so a short element with large
    // repeat counts is refused at no cost in memory.
    if (cellsBefore_ + table_.cellCount() + table_.formulas().size() + cells * repeat > maxCells_) {
      return fail(kindError(ErrorKind::kTooLarge, "too large: the sheets hold more than {} cells (sheet {})", maxCells_, name_));
    }
    // The product is formed in 128 bits so that it cannot wrap around and slip under the limit.
    if (static_cast<unsigned __int128>(bytes) * repeat + textBefore_ + table_.textBytes() + table_.formulaBytes() > kMaxTextBytes) {
      return fail(kindError(ErrorKind::kTooLarge, "too large: the cell texts of the sheets exceed {} bytes (sheet {})", kMaxTextBytes, name_));
    }
    // The empty rows held back go in first, so the rows that follow land at their proper index.
    // The sum of the two counters stays the same throughout.
    for (; pendingRows_ > 0; --pendingRows_, ++rowsRead_) table_.addRow();
    // Each text is stored once, and every cell that repeats it shows it.
    std::string_view texts = repeat > 1 || cells > row_.size() ? table_.keepText(rowText_) : std::string_view();
    for (uint64_t r = 0; r < repeat; ++r) {
      table_.addRow();
      ++rowsRead_;
      for (const PendingCell& c : row_) {
        // The kept copy holds the whole row's text, so the same offsets work in it and in the
        // row's buffer.
        const std::string_view text = (texts.empty() ? std::string_view(rowText_) : texts).substr(c.textStart, c.textSize);
        const SheetCell cell{c.type, c.number, text, c.format};
        for (uint64_t k = 0; k < c.repeat; ++k) {
          const uint32_t column = static_cast<uint32_t>(c.column + k);
          Status added = texts.empty() ? table_.addCell(column, cell) : table_.addCellView(column, cell);
          if (!added) return fail(std::move(added).error());
          // The formula is passed without being moved from, as later repeats of the cell or row
          // need it again.
          if (c.formula >= 0) table_.addFormula(column, rowFormulas_[static_cast<size_t>(c.formula)]);
        }
      }
    }
  }

  // Completes a table and hands it over. The totals are taken before the callback runs, because
  // the callback receives the table itself, and the table is emptied afterwards to release its
  // memory before the next one.
  void finishTable() {
    inTable_ = false;
    // Frozen panes are matched by table name, the one link between settings.xml and the sheets.
    if (auto frozen = styles_.frozen.find(name_); keepFormulas_ && frozen != styles_.frozen.end()) {
      table_.layout().frozenRows = frozen->second.rows;
      table_.layout().frozenColumns = frozen->second.columns;
    }
    ++sheets_;
    cellsBefore_ += table_.cellCount() + table_.formulas().size();
    textBefore_ += table_.textBytes() + table_.formulaBytes();
    Status status = onSheet_(name_, table_);
    table_ = Table();
    if (!status) {
      callbackFailed_ = true;
      return fail(std::move(status).error());
    }
    // With the wanted tables behind it and no names to collect, the handler ends the parse early
    // by reporting a failure. The flag lets the readers treat it as success.
    if (tables_ >= count_ && !names_) {
      stopped_ = true;
      fail(Error("stopped"));
    }
  }

  struct ColumnStyle {
    uint64_t begin, end;
    std::string style;
  };

  Styles& styles_;
  StyleCollector collector_;
  size_t count_;
  const SheetSource::SheetFn& onSheet_;
  size_t sheets_ = 0, tables_ = 0;
  bool stopped_ = false, callbackFailed_ = false;
  int ignored_ = 0;

  bool inSpreadsheet_ = false, inTable_ = false, inRow_ = false, inCell_ = false, covered_ = false;
  std::string name_;
  Table table_;
  std::unordered_map<std::string, StyleInfo> styleInfos_;
  const std::pair<const std::string, StyleInfo>* lastStyle_ = nullptr;
  std::vector<ColumnStyle> columnStyles_;
  uint64_t columnsDeclared_ = 0;

  // rowsRead_ counts rows already in the table, and pendingRows_ the empty ones seen since;
  // together they give the index of the row being read.
  uint64_t rowRepeat_ = 1, rowsRead_ = 0, pendingRows_ = 0;
  uint64_t column_ = 0, cellRepeat_ = 1;
  std::vector<PendingCell> row_;
  std::string rowText_;
  std::vector<CellFormula> rowFormulas_;  // the formulas of the row's cells
  uint64_t rowCells_ = 0;
  // Running totals that make both limits apply to the read as a whole rather than to a single
  // sheet; formulas and their text are included.
  uint64_t cellsBefore_ = 0, textBefore_ = 0;
  size_t maxCells_;  // of the sheets already handed over
  std::vector<std::string>* names_;  // when every table's name is wanted
  const SheetSource::SheetPick* pick_;  // the tables read, when not every one is

  // From here on, mostly the state of the current cell, reset in startCell() and used up in
  // finishCell().
  CellType type_ = CellType::Empty;
  double number_ = 0;
  uint32_t format_ = 0;
  std::optional<std::string> stringValue_;
  bool formula_ = false;
  bool keepFormulas_;                        // formulas are kept in the tables
  std::optional<CellFormula> pendingFormula_;  // the current cell's, translated
  bool unkeptFormula_ = false;               // the current cell's could not be
  std::string shown_;
  // The first counts paragraphs begun in the cell, to place line breaks; the second is how many
  // are open now.
  int paragraphs_ = 0, paragraph_ = 0;
};

// Streams one archive entry through a parser into the handler. Elements arrive under their local
// names, which is what the handlers compare with. quietStop is asked when something fails, and a
// true answer turns the failure into success.
Status parseEntry(const zip::Archive& archive, const std::string& name, xml::Handler& handler, const std::function<bool()>& quietStop) {
  xml::Parser parser(handler, {.names = xml::Names::kLocal});
  auto feed = [&](std::string_view chunk, bool last) -> Status {
    Status fed = parser.feed(chunk, last);
    // A failure the handler raised itself already has its message and kind, so it passes
    // unchanged; an error of the XML itself gains the entry's name and counts as bad input.
    if (fed || handler.failure) return fed;
    return wrapError("parsing " + name, std::move(fed).error().orKind(ErrorKind::kBadInput));
  };
  Status streamed = archive.stream(name, [&](std::string_view chunk) { return feed(chunk, false); });
  if (!streamed) {
    if (quietStop()) return {};
    return streamed;
  }
  // The empty last chunk tells the parser that the document is complete, so one cut off in the
  // middle is reported as an error.
  Status ended = feed({}, true);
  if (!ended && quietStop()) return {};
  return ended;
}

}  // namespace

// A mimetype entry with the OpenDocument prefix settles the matter. Otherwise the package must
// have content.xml and lack [Content_Types].xml, the part that marks an Office Open XML package.
bool isOpenDocument(const zip::Archive& archive) {
  if (archive.find("mimetype")) {
    auto type = archive.read("mimetype");
    if (type && type->rfind("application/vnd.oasis.opendocument", 0) == 0) return true;
  }
  return archive.find("content.xml") && !archive.find("[Content_Types].xml");
}

// What lasts between reads: the archive and the styles of styles.xml. Being defined here, it
// requires the destructor and moves to be defined below it, where the type is complete.
struct OdsWorkbook::State {
  zip::Archive archive;
  Styles styles;
};

OdsWorkbook::OdsWorkbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
OdsWorkbook::OdsWorkbook(OdsWorkbook&&) noexcept = default;
OdsWorkbook& OdsWorkbook::operator=(OdsWorkbook&&) noexcept = default;
OdsWorkbook::~OdsWorkbook() = default;

// Takes over the archive and reads its shared styles once. A package without styles.xml opens
// normally, but one whose styles.xml cannot be parsed does not open.
Expected<OdsWorkbook> OdsWorkbook::fromArchive(zip::Archive&& archive) {
  auto state = std::unique_ptr<State>(new State{std::move(archive), {}});
  if (state->archive.find("styles.xml")) {
    StylesHandler handler(state->styles);
    QV_TRY(parseEntry(state->archive, "styles.xml", handler, [] { return false; }));
  }
  return OdsWorkbook(std::move(state));
}

Expected<OdsWorkbook> OdsWorkbook::fromMemory(std::string data) {
  auto archive = zip::Archive::fromMemory(std::move(data));
  if (!archive) return std::move(archive).error();
  return fromArchive(std::move(*archive));
}

// The names are cleared before the early return, so a caller never sees those of an earlier read.
// A package without content.xml gives no sheets and no error.
Status OdsWorkbook::readSheets(size_t count, const SheetSource::SheetFn& onSheet, size_t maxCells, std::vector<std::string>* names,
                               const SheetSource::SheetPick& pick, bool formulas) {
  if (names) names->clear();
  if (count == 0 || !state_->archive.find("content.xml")) return {};
  // Automatic styles of one read do not leak into the next.
  Styles styles = state_->styles;
  // Read before the content, because finishTable() looks up the frozen panes as soon as a table
  // ends.
  if (formulas && state_->archive.find("settings.xml")) {
    SettingsHandler settings(styles);
    // A settings part that cannot be read costs only the frozen panes.
    (void)parseEntry(state_->archive, "settings.xml", settings, [] { return false; });
  }
  ContentHandler handler(styles, count, onSheet, maxCells, names, &pick, formulas);
  Status status = parseEntry(state_->archive, "content.xml", handler, [&] { return handler.stopped(); });
  return status;
}

// Reads content already in memory, with no package around it: the styles are those the content
// defines itself, there are no frozen panes, and every table within the count is read.
Status OdsWorkbook::readContent(std::string_view content, size_t count, const SheetSource::SheetFn& onSheet, size_t maxCells,
                                bool formulas) {
  if (count == 0) return {};
  Styles styles;
  ContentHandler handler(styles, count, onSheet, maxCells, nullptr, nullptr, formulas);
  Status parsed = xml::parse(content, handler, {.names = xml::Names::kLocal});
  // The order matters: a deliberate stop also counts as a failed parse, so it is filtered out
  // first. The handler's own errors then pass as they are, and the rest are wrapped as bad input.
  if (!parsed && handler.stopped()) return {};
  if (!parsed && !handler.failure) return wrapError("parsing content.xml", std::move(parsed).error().orKind(ErrorKind::kBadInput));
  return parsed;
}

}  // namespace workbook

#include "workbook/xlsx_reader.h"

#include "workbook/formula.h"
#include "workbook/shared_formulas.h"

#include "base/files.h"
#include "base/parallel.h"
#include "text/utf8.h"
#include "workbook/iso_dates.h"
#include "workbook/number_format.h"
#include "workbook/xml_pieces.h"
#include "xml/parser.h"
#include "zip/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace workbook {

namespace {

// The largest sheet Excel allows, and the most cell text a sheet may expand to.
constexpr uint32_t kMaxColumns = 16384;      // A .. XFD
constexpr uint64_t kMaxRows = 1048576;
constexpr size_t kMaxTextBytes = size_t{2} << 30;

// How many cells a sheet may store: the read's bound less what the sheets
// read before it hold.
struct CellBound {
  size_t cells = kMaxReadCells;
  std::string_view sheet;
  bool allows(size_t stored) const { return stored < cells; }
  Error refusal(size_t max) const {
    return kindError(ErrorKind::kTooLarge, "too large: the sheets hold more than {} cells (sheet {})", max, sheet);
  }
};

Error tooMuchText() { return kindError(ErrorKind::kTooLarge, "too large: the sheet's cell texts exceed {} bytes", kMaxTextBytes); }

// ---------------------------------------------------------------------------
// XML without namespace processing (it costs a third of the parse): handlers
// see local names, the prefix cut off, so prefixed and unprefixed documents
// read alike.

using xml::attribute;

using XmlHandler = xml::Handler;

// Streams the zip entry `part` through `handler`.
Status parsePart(const zip::Archive& archive, const std::string& part, XmlHandler& handler,
                 xml::Names names = xml::Names::kLocal) {
  xml::Parser parser(handler, {.names = names});
  auto feed = [&](std::string_view chunk, bool last) -> Status {
    Status fed = parser.feed(chunk, last);
    if (fed || handler.failure) return fed;
    return wrapError(fmt::format("parsing {}", part), std::move(fed).error());
  };
  QV_TRY(archive.stream(part, [&](std::string_view chunk) { return feed(chunk, false); }));
  return feed({}, true);
}

// Parses the part `part`, held whole in `content`, as parsePart does.
Status parseContent(const std::string& part, std::string_view content, XmlHandler& handler) {
  xml::Parser parser(handler, {.names = xml::Names::kLocal});
  Status fed = parser.feed(content, true);
  if (fed || handler.failure) return fed;
  return wrapError(fmt::format("parsing {}", part), std::move(fed).error());
}

// ---------------------------------------------------------------------------
// Package relationships.

struct Relationship {
  std::string type;    // the last element of the type URI ("worksheet", "styles")
  std::string target;  // the part name inside the archive
};

std::string dirOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The part a relationship target names, relative to the folder `base`.
std::string resolveTarget(std::string_view base, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1)) : std::string(base) + std::string(target);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(std::move(piece));
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

class RelsHandler : public XmlHandler {
 public:
  explicit RelsHandler(std::string base) : base_(std::move(base)) {}
  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    auto id = attribute(attrs, "Id");
    auto type = attribute(attrs, "Type");
    auto target = attribute(attrs, "Target");
    auto mode = attribute(attrs, "TargetMode");
    if (!id || !type || !target || (mode && *mode == "External")) return;
    std::string_view t = *type;
    t = t.substr(t.rfind('/') == std::string_view::npos ? 0 : t.rfind('/') + 1);
    rels.emplace(std::string(*id), Relationship{std::string(t), resolveTarget(base_, *target)});
  }
  void end(std::string_view) override {}
  std::map<std::string, Relationship> rels;

 private:
  std::string base_;
};

// The relationships of `part` (from _rels/NAME.rels beside it); none when absent.
Expected<std::map<std::string, Relationship>> readRels(const zip::Archive& archive, std::string_view part) {
  const std::string dir = dirOf(part);
  const std::string relsPart = dir + "_rels/" + std::string(part.substr(dir.size())) + ".rels";
  RelsHandler handler(dir);
  if (!archive.find(relsPart)) return handler.rels;
  QV_TRY(parsePart(archive, relsPart, handler));
  return std::move(handler.rels);
}

// ---------------------------------------------------------------------------
// The workbook part: sheet names and targets, date system.

struct SheetEntry {
  std::string name;
  std::string relId;
};

// An element name as namespace processing gives it ("URI local") in the main
// spreadsheet namespace (transitional or strict): its local name, else empty.
std::string_view mainLocalName(std::string_view expanded) {
  static constexpr std::string_view kTransitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  static constexpr std::string_view kStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  const size_t space = expanded.find(xml::kNamespaceSeparator);
  if (space == std::string_view::npos) return {};
  const std::string_view ns = expanded.substr(0, space);
  return ns == kTransitional || ns == kStrict ? expanded.substr(space + 1) : std::string_view();
}

// The value of the attribute whose local name is `name`, in whatever
// namespace (namespace processing writes "URI name").
std::optional<std::string_view> namespacedAttribute(const char** attrs, std::string_view name) {
  for (size_t i = 0; attrs[i]; i += 2) {
    const std::string_view a = attrs[i];
    const size_t cut = a.find_last_of(": ");
    if ((cut == std::string_view::npos ? a : a.substr(cut + 1)) == name) return std::string_view(attrs[i + 1]);
  }
  return std::nullopt;
}

// Read with namespace processing: extensions (<x14:workbookPr> inside
// <extLst>) use the same local names as the elements that count.
class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view expanded, const char** attrs) override {
    const std::string_view name = mainLocalName(expanded);
    if (name == "sheet") {
      auto sheetName = attribute(attrs, "name");
      auto id = namespacedAttribute(attrs, "id");  // r:id
      sheets.push_back({std::string(sheetName.value_or("")), std::string(id.value_or(""))});
    } else if (name == "workbookPr") {
      auto v = attribute(attrs, "date1904");
      date1904 = v && (*v == "1" || *v == "true");
    }
  }
  void end(std::string_view) override {}
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// ---------------------------------------------------------------------------
// Styles: the number format of every cell format (xf) index.

class StylesHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** attrs) override {
    if (name == "numFmts") inNumFmts_ = true;
    else if (name == "cellXfs") inCellXfs_ = true;
    else if (name == "numFmt" && inNumFmts_) {
      auto id = attribute(attrs, "numFmtId");
      auto code = attribute(attrs, "formatCode");
      int n = 0;
      if (id && code && std::from_chars(id->data(), id->data() + id->size(), n).ec == std::errc()) custom[n] = std::string(*code);
    } else if (name == "xf" && inCellXfs_) {
      auto id = attribute(attrs, "numFmtId");
      int n = 0;
      if (id) std::from_chars(id->data(), id->data() + id->size(), n);
      xfFormatIds.push_back(n);
    }
  }
  void end(std::string_view name) override {
    if (name == "numFmts") inNumFmts_ = false;
    else if (name == "cellXfs") inCellXfs_ = false;
  }
  std::map<int, std::string> custom;
  std::vector<int> xfFormatIds;

 private:
  bool inNumFmts_ = false, inCellXfs_ = false;
};

struct Styles {
  std::map<int, NumberFormat> formats;          // by number format id
  std::map<int, std::string> codes;             // by number format id ("" for General)
  std::vector<const NumberFormat*> byXf;        // by cell format index
  std::vector<int> idByXf;
  NumberFormat general;

  const NumberFormat& forXf(size_t xf) const { return xf < byXf.size() ? *byXf[xf] : general; }
  std::string_view codeForXf(size_t xf) const {
    if (xf >= idByXf.size() || byXf[xf]->isGeneral()) return {};
    return codes.at(idByXf[xf]);
  }
};

Styles buildStyles(const StylesHandler& h) {
  Styles styles;
  for (int id : h.xfFormatIds) {
    if (styles.formats.count(id)) continue;
    auto custom = h.custom.find(id);
    std::string code;
    if (custom != h.custom.end()) code = custom->second;
    else if (auto builtin = builtinFormatCode(id)) code = *builtin;
    styles.formats.emplace(id, NumberFormat::parse(code));
    styles.codes.emplace(id, std::move(code));
  }
  for (int id : h.xfFormatIds) styles.byXf.push_back(&styles.formats.at(id));
  styles.idByXf = h.xfFormatIds;
  return styles;
}

// ---------------------------------------------------------------------------
// Strings may carry characters XML cannot hold as "_xHHHH_" (a carriage
// return is "_x000D_"; "_x005F_" is an underscore before such a sequence).

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes in place.
void decodeEscapes(std::string& s) {
  if (s.find("_x") == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int cp = 0;
      bool hex = true;
      for (size_t k = 2; k < 6 && hex; ++k) {
        const int h = hexValue(s[i + k]);
        hex = h >= 0;
        cp = cp * 16 + h;
      }
      // Surrogate halves are not characters; they stay as written.
      if (hex && (cp < 0xD800 || cp > 0xDFFF)) {
        text::appendUtf8(out, static_cast<char32_t>(cp));
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  s = std::move(out);
}

// ---------------------------------------------------------------------------
// Shared strings: rich-text runs joined, phonetic runs left out.

struct SharedStrings {
  std::vector<std::string_view> items;
  std::vector<std::unique_ptr<char[]>> blocks;
};

class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  void start(std::string_view name, const char**) override {
    if (name == "si") { current_.clear(); inItem_ = true; }
    else if (name == "rPh") ++phonetic_;
    else if (name == "t" && inItem_ && phonetic_ == 0) inText_ = true;
  }
  void end(std::string_view name) override {
    if (name == "t") inText_ = false;
    else if (name == "rPh") --phonetic_;
    else if (name == "si" && inItem_) {
      inItem_ = false;
      decodeEscapes(current_);
      out_.items.push_back(store(current_));
    }
  }
  void text(std::string_view s) override {
    if (inText_) current_ += s;
  }

  // Appends a copy of the strings of `piece` (the next piece of the part).
  void append(const SharedStrings& piece) {
    for (std::string_view item : piece.items) out_.items.push_back(store(item));
  }

 private:
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > left_) {
      const size_t size = std::max<size_t>(1 << 20, s.size());
      out_.blocks.push_back(std::make_unique<char[]>(size));
      next_ = out_.blocks.back().get();
      left_ = size;
    }
    std::memcpy(next_, s.data(), s.size());
    std::string_view v(next_, s.size());
    next_ += s.size();
    left_ -= s.size();
    return v;
  }
  SharedStrings& out_;
  std::string current_;
  bool inItem_ = false, inText_ = false;
  int phonetic_ = 0;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// A piece of the shared strings part and the strings it holds.
struct PieceStrings {
  SharedStrings strings;
};

class SharedStringsPiece : private PieceStrings, public SharedStringsHandler {
 public:
  SharedStringsPiece() : SharedStringsHandler(PieceStrings::strings) {}
  const SharedStrings& strings() const { return PieceStrings::strings; }
};

// ---------------------------------------------------------------------------
// Cell references ("B12"): zero-based column and one-based row.

struct CellRef {
  uint32_t column = 0;
  uint64_t row = 0;  // 0 when the reference has no row part
};

Expected<CellRef> parseCellRef(std::string_view ref) {
  CellRef out;
  size_t i = 0;
  uint64_t column = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    column = column * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (column > kMaxColumns) return errorf("cell reference {} is out of range", ref);
  }
  if (i == 0) return errorf("invalid cell reference {}", ref);
  uint64_t row = 0;
  for (size_t j = i; j < ref.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(ref[j]))) return errorf("invalid cell reference {}", ref);
    row = row * 10 + static_cast<uint64_t>(ref[j] - '0');
    if (row > kMaxRows) return errorf("cell reference {} is out of range", ref);
  }
  if (i < ref.size() && row == 0) return errorf("invalid cell reference {}", ref);
  out.column = static_cast<uint32_t>(column - 1);
  out.row = row;
  return out;
}

std::optional<double> parseNumber(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// ---------------------------------------------------------------------------
// The sheet reader.

enum class ValueKind : uint8_t { Number, Shared, Inline, FormulaText, Error, Boolean, Date };

ValueKind valueKind(std::string_view t) {
  if (t == "s") return ValueKind::Shared;
  if (t == "inlineStr") return ValueKind::Inline;
  if (t == "str") return ValueKind::FormulaText;
  if (t == "e") return ValueKind::Error;
  if (t == "b") return ValueKind::Boolean;
  if (t == "d") return ValueKind::Date;
  return ValueKind::Number;
}

// True when `v` is a number exactly as the General format shows it: an
// optional minus, digits without a leading zero (or a single zero before a
// point), an optional point with digits not ending in zero, at most 15
// significant digits, and a magnitude from 1e-4 up to 1e15.
bool isGeneralForm(std::string_view v) {
  size_t i = v.size() > 1 && v[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || intDigits > 15 || (intDigits > 1 && v[intStart] == '0')) return false;
  if (i == v.size()) return !(intStart == 1 && intDigits == 1 && v[1] == '0');  // not "-0"
  if (v[i] != '.' || i + 1 == v.size() || v.back() == '0') return false;
  const size_t fracStart = ++i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i != v.size()) return false;
  size_t significant = v[intStart] == '0' ? 0 : intDigits;
  size_t leadingZeros = 0;
  if (significant == 0) {
    while (fracStart + leadingZeros < v.size() && v[fracStart + leadingZeros] == '0') ++leadingZeros;
    if (leadingZeros > 3) return false;  // below 1e-4 the General form is scientific
  }
  significant += v.size() - fracStart - leadingZeros;
  return significant <= 15;
}

class SheetHandler : public XmlHandler {
 public:
  // A handler of a piece of the sheet (`piece`) numbers its rows as if no
  // row came before and stores them from its first row on; PieceRows says
  // how to place them.
  // With `formulas`, the cells' formulas are kept in the table as well.
  SheetHandler(const Styles& styles, const SharedStrings* shared, bool date1904, Table& table, const CellBound& bound,
               size_t maxCells, bool piece = false, bool formulas = false)
      : styles_(styles), shared_(shared), date1904_(date1904), table_(table), bound_(bound), maxCells_(maxCells), piece_(piece),
        formulas_(formulas) {}

  void start(std::string_view name, const char** attrs) override {
    if (name == "c") return startCell(attrs);
    if (!inCell_) {
      if (name == "row") startRow(attrs);
      else if (formulas_) startLayout(name, attrs);
      return;
    }
    if (name == "v") { capture_ = &value_; hasValue_ = true; }
    else if (name == "f") startFormula(attrs);
    else if (name == "is") { inInline_ = true; hasInline_ = true; }
    else if (name == "rPh") ++phonetic_;
    else if (name == "t" && inInline_ && phonetic_ == 0) { capture_ = &inline_; }
  }

  void end(std::string_view name) override {
    if (name == "v" || name == "t" || name == "f") capture_ = nullptr;
    else if (name == "is") inInline_ = false;
    else if (name == "rPh") --phonetic_;
    else if (name == "c" && inCell_) finishCell();
  }

  void text(std::string_view s) override {
    if (capture_) capture_->append(s);
  }

  // Drops the empty rows after the last row with a cell.
  void finish() { table_.truncateRows(lastRowWithCell_); }

  // What a piece's rows were numbered from.
  struct PieceRows {
    bool sawRow = false;        // a row element started
    uint64_t firstR = 0;        // the number the first row gave itself, 0 for none
    bool laterExplicit = false; // a later row gave its number
    uint64_t base = 0;          // rows before the first one stored
    uint64_t rowNumber = 0;     // the last row's number
    uint64_t lastRowWithCell = 0;
    int phonetic = 0;           // phonetic runs opened less those closed
  };
  PieceRows pieceRows() const { return {sawRow_, firstR_, laterExplicit_, rowBase_, rowNumber_, lastRowWithCell_, phonetic_}; }

 private:
  void fail(Error e) {
    if (!failure) failure = std::move(e);
  }

  void startRow(const char** attrs) {
    uint64_t number = rowNumber_ + 1;
    uint64_t given = 0;
    if (auto r = attribute(attrs, "r")) {
      uint64_t n = 0;
      auto res = std::from_chars(r->data(), r->data() + r->size(), n);
      if (res.ec != std::errc() || res.ptr != r->data() + r->size() || n == 0 || n > kMaxRows) {
        return fail(errorf("row number {} is out of range", *r));
      }
      given = n;
      // Rows out of order are taken in document order.
      if (n > rowNumber_) number = n;
    }
    if (number > kMaxRows) return fail(errorf("more than {} rows", kMaxRows));
    if (piece_) {
      if (!sawRow_) {
        sawRow_ = true;
        firstR_ = given;
        if (rowNumber_ == 0) rowBase_ = number - 1;
      } else if (given != 0) {
        laterExplicit_ = true;
      }
    }
    while (table_.rowCount() < number - rowBase_) table_.addRow();
    rowNumber_ = number;
    nextColumn_ = 0;
  }

  void startCell(const char** attrs) {
    if (rowNumber_ == 0) {
      // A cell outside any row starts the first one.
      table_.addRow();
      rowNumber_ = 1;
    }
    inCell_ = true;
    value_.clear();
    inline_.clear();
    hasInline_ = false;
    hasValue_ = hasFormula_ = false;
    column_ = nextColumn_;
    if (auto r = attribute(attrs, "r")) {
      auto ref = parseCellRef(*r);
      if (!ref) return fail(std::move(ref).error());
      // Cells out of order are taken in document order.
      if (ref->column >= nextColumn_) column_ = ref->column;
    }
    if (column_ >= kMaxColumns) return fail(errorf("more than {} columns in row {}", kMaxColumns, rowNumber_));
    nextColumn_ = column_ + 1;
    type_ = valueKind(attribute(attrs, "t").value_or("n"));
    style_ = 0;
    if (auto s = attribute(attrs, "s")) std::from_chars(s->data(), s->data() + s->size(), style_);
  }

  // The sheet's column widths, frozen pane and merged ranges.
  void startLayout(std::string_view name, const char** attrs) {
    SheetLayout& layout = table_.layout();
    if (name == "col") {
      uint32_t min = 0, max = 0;
      double width = 0;
      auto whole = [](std::optional<std::string_view> v, uint32_t& out) {
        return v && std::from_chars(v->data(), v->data() + v->size(), out).ptr == v->data() + v->size();
      };
      auto w = attribute(attrs, "width");
      if (!whole(attribute(attrs, "min"), min) || !whole(attribute(attrs, "max"), max) || !w || min < 1 || max < min) return;
      if (auto parsed = parseNumber(*w)) width = *parsed;
      else return;
      layout.addWidth({min - 1, std::min<uint32_t>(max, kMaxColumns) - 1, width});
    } else if (name == "pane") {
      const std::string_view state = attribute(attrs, "state").value_or("");
      if (state != "frozen" && state != "frozenSplit") return;
      auto split = [&](const char* key) -> uint32_t {
        auto v = attribute(attrs, key);
        double d = 0;
        if (v) {
          if (auto parsed = parseNumber(*v)) d = *parsed;
        }
        return d >= 1 && d < kMaxRows ? static_cast<uint32_t>(d) : 0;
      };
      // A later frozen pane takes the place of an earlier one (one that freezes nothing is none).
      const uint32_t columns = std::min<uint32_t>(split("xSplit"), kMaxColumns - 1), rows = split("ySplit");
      if (columns == 0 && rows == 0) return;
      layout.frozenColumns = columns;
      layout.frozenRows = rows;
    } else if (name == "mergeCell") {
      auto ref = attribute(attrs, "ref");
      if (!ref) return;
      const size_t colon = ref->find(':');
      if (colon == std::string_view::npos) return;
      auto first = parseCellRef(ref->substr(0, colon));
      auto last = parseCellRef(ref->substr(colon + 1));
      if (!first || !last || first->row == 0 || last->row == 0) return;
      layout.addMerge({static_cast<uint32_t>(first->row - 1), first->column, static_cast<uint32_t>(last->row - 1), last->column});
    }
  }

  void startFormula(const char** attrs) {
    hasFormula_ = true;
    if (!formulas_) return;
    formula_.clear();
    const std::string_view kind = attribute(attrs, "t").value_or("normal");
    formulaKind_ = kind == "normal" ? FormulaKind::kNormal : kind == "shared" ? FormulaKind::kShared
                   : kind == "array"  ? FormulaKind::kArray : FormulaKind::kOther;
    formulaShared_ = -1;
    formulaRows_ = formulaColumns_ = 0;
    if (formulaKind_ == FormulaKind::kShared) {
      if (auto si = attribute(attrs, "si")) {
        int64_t n = -1;
        auto res = std::from_chars(si->data(), si->data() + si->size(), n);
        if (res.ec == std::errc() && res.ptr == si->data() + si->size() && n >= 0) formulaShared_ = n;
      }
    } else if (formulaKind_ == FormulaKind::kArray) {
      // The range the array formula fills, from this cell.
      if (auto ref = attribute(attrs, "ref")) {
        const size_t colon = ref->find(':');
        auto first = parseCellRef(ref->substr(0, colon));
        auto last = colon == std::string_view::npos ? parseCellRef(*ref) : parseCellRef(ref->substr(colon + 1));
        if (first && last && last->column >= first->column && last->row >= first->row) {
          formulaRows_ = static_cast<uint32_t>(last->row - first->row + 1);
          formulaColumns_ = static_cast<uint32_t>(last->column - first->column + 1);
        }
      }
    }
    capture_ = &formula_;
  }

  // Keeps the cell's formula: its text (bounded), its shared group, its array's extent.
  void keepFormula() {
    const bool sharedChild = formulaShared_ >= 0 && formula_.empty();
    if (formula_.empty() && !sharedChild) return;
    const bool known = formulaKind_ == FormulaKind::kNormal || formulaKind_ == FormulaKind::kShared ||
                       (formulaKind_ == FormulaKind::kArray && formulaRows_ > 0);
    if (!known || formula_.size() > kMaxFormulaText || (formulaKind_ == FormulaKind::kShared && formulaShared_ < 0)) {
      table_.countFormulasKeptAsValues(1);
      return;
    }
    if (table_.textBytes() + table_.formulaBytes() + formula_.size() > kMaxTextBytes) return fail(tooMuchText());
    if (!bound_.allows(table_.cellCount() + table_.formulas().size())) return fail(bound_.refusal(maxCells_));
    table_.addFormula(column_, CellFormula{0, 0, formula_, formulaShared_, formulaRows_, formulaColumns_});
    lastRowWithCell_ = rowNumber_;
  }

  void finishCell() {
    inCell_ = false;
    capture_ = nullptr;
    if (hasFormula_ && formulas_) keepFormula();
    // openpyxl writes an empty <v/> for a formula it has no result for.
    if (hasFormula_ && (!hasValue_ || value_.empty()) && !hasInline_) table_.countFormulasWithoutResult(1);
    const NumberFormat& format = styles_.forXf(style_);
    text_.clear();
    SheetCell cell{CellType::Text, 0, {}, tableFormat()};
    if (type_ == ValueKind::Shared) {
      uint64_t index = 0;
      auto res = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (res.ec != std::errc() || res.ptr != value_.data() + value_.size()) {
        return fail(errorf("invalid shared string index \"{}\" in cell {}", value_, cellName()));
      }
      if (!shared_) return fail(errorf("cell {} refers to shared string {}, but the workbook has no shared strings", cellName(), index));
      if (index >= shared_->items.size()) {
        return fail(errorf("shared string {} is out of range (the workbook has {})", index, shared_->items.size()));
      }
      const std::string_view s = shared_->items[index];
      if (format.isGeneral()) {
        cell.text = s;
        return addView(cell);
      }
      format.appendText(text_, s);
    } else if (type_ == ValueKind::Inline) {
      std::string& s = hasInline_ ? inline_ : value_;
      decodeEscapes(s);
      format.appendText(text_, s);
    } else if (type_ == ValueKind::FormulaText) {
      decodeEscapes(value_);
      format.appendText(text_, value_);
    } else if (type_ == ValueKind::Error) {
      cell.type = CellType::Error;
      text_ = value_;  // "#DIV/0!", "#N/A": shown as they are, whatever the format
    } else if (type_ == ValueKind::Boolean) {
      cell.type = CellType::Boolean;
      const bool truth = !(value_ == "0" || value_ == "false");
      cell.number = truth ? 1 : 0;
      if (!value_.empty()) text_ = truth ? "TRUE" : "FALSE";
    } else if (type_ == ValueKind::Date) {
      if (auto serial = serialOfIsoDate(value_, date1904_); serial && !format.isGeneral()) {
        format.appendNumber(text_, *serial, date1904_);
        cell.type = CellType::Number;
        cell.number = normalized(format, *serial);
      } else {
        text_ = value_;
      }
    } else if (!value_.empty()) {
      if (auto number = parseNumber(value_)) {
        cell.type = CellType::Number;
        cell.number = normalized(format, *number);
        // A general number already written in its displayed form is taken as it stands.
        if (format.isGeneral() && isGeneralForm(value_)) {
          cell.text = value_;
          return add(cell);
        }
        format.appendNumber(text_, *number, date1904_);
      } else {
        text_ = value_;
      }
    }
    cell.text = text_;
    add(cell);
  }

  // A date of a 1904 workbook as the same day in the 1900 date system.
  double normalized(const NumberFormat& format, double v) const {
    return date1904_ && format.showsDate() ? v + 1462 : v;
  }

  // The table's index of the current cell's format code.
  uint32_t tableFormat() {
    if (style_ >= styles_.byXf.size()) return 0;
    if (xfTable_.size() <= style_) xfTable_.resize(styles_.byXf.size(), -1);
    if (xfTable_[style_] < 0) xfTable_[style_] = table_.formatIndex(styles_.codeForXf(style_));
    return static_cast<uint32_t>(xfTable_[style_]);
  }

  void add(const SheetCell& cell) { place(cell, false); }

  // A shared string is shown, not copied; it counts toward the sheet's text
  // bound all the same, each time a cell shows it.
  void addView(const SheetCell& cell) { place(cell, true); }

  void place(const SheetCell& cell, bool view) {
    if (cell.text.empty()) return;
    if (table_.textBytes() + cell.text.size() > kMaxTextBytes) return fail(tooMuchText());
    if (!bound_.allows(table_.cellCount())) return fail(bound_.refusal(maxCells_));
    Status added = view ? table_.addCellView(column_, cell) : table_.addCell(column_, cell);
    if (!added) return fail(std::move(added).error());
    lastRowWithCell_ = rowNumber_;
  }

  std::string cellName() const {
    std::string letters;
    for (uint32_t c = column_ + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(rowNumber_);
  }

  const Styles& styles_;
  const SharedStrings* shared_;
  bool date1904_;
  Table& table_;
  const CellBound& bound_;
  size_t maxCells_;
  bool piece_;
  bool sawRow_ = false, laterExplicit_ = false;
  uint64_t firstR_ = 0, rowBase_ = 0;

  uint64_t rowNumber_ = 0;  // one-based; 0 before the first row
  uint64_t lastRowWithCell_ = 0;
  uint32_t nextColumn_ = 0, column_ = 0;
  bool inCell_ = false, inInline_ = false, hasInline_ = false;
  bool hasValue_ = false, hasFormula_ = false;  // a <v>, an <f> in the cell
  bool formulas_;                                // formulas are kept
  std::string formula_;
  enum class FormulaKind : uint8_t { kNormal, kShared, kArray, kOther } formulaKind_ = FormulaKind::kNormal;
  int64_t formulaShared_ = -1;
  uint32_t formulaRows_ = 0, formulaColumns_ = 0;
  int phonetic_ = 0;
  ValueKind type_ = ValueKind::Number;
  size_t style_ = 0;
  std::string value_, inline_, text_;
  std::string* capture_ = nullptr;
  std::vector<int64_t> xfTable_;
};

// A piece of a sheet and the table it fills.
struct PieceTable {
  Table table;
};

class SheetPiece : private PieceTable, public SheetHandler {
 public:
  SheetPiece(const Styles& styles, const SharedStrings* shared, bool date1904, const CellBound& bound, size_t maxCells,
             bool formulas)
      : SheetHandler(styles, shared, date1904, PieceTable::table, bound, maxCells, true, formulas) {}
  Table& cells() { return PieceTable::table; }
};

// Places the pieces of a sheet, in order, where one parse of the whole
// sheet puts their rows; false where it cannot tell or a bound of the sheet
// is crossed (one parse then gives the answer, or the error).
class PieceJoiner {
 public:
  PieceJoiner(Table& table, const CellBound& bound) : table_(table), bound_(bound) {}

  bool take(SheetPiece& piece) {
    const SheetHandler::PieceRows rows = piece.pieceRows();
    Table& cells = piece.cells();
    // A phonetic run closed outside a cell is counted off all the same, and
    // the count decides what later cells show: a piece starts from none.
    if (phonetic_ != 0) return false;
    phonetic_ += rows.phonetic;
    uint64_t shift = 0;  // the row number of the sheet a number of the piece stands for, less that number
    if (rowNumber_ == 0 || rows.firstR > rowNumber_) {
      shift = 0;  // the piece's numbers are the sheet's
    } else if (rows.sawRow && rows.firstR == 0 && !rows.laterExplicit) {
      shift = rowNumber_;  // rows counted on from the last one before the piece
    } else if (!rows.sawRow && cells.rowCount() == 0) {
      ++pieces_;
      return true;
    } else {
      return false;
    }
    const uint64_t end = rows.rowNumber + shift;
    // Texts count as one parse counts them: copied, kept or not.
    textBytes_ += cells.textBytes() + cells.formulaBytes();
    if (end > kMaxRows || textBytes_ > kMaxTextBytes || cells.formatCount() > 0xFFFF) return false;
    if (table_.cellCount() + table_.formulas().size() + cells.cellCount() + cells.formulas().size() > bound_.cells) return false;
    while (table_.rowCount() < rows.base + shift) table_.addRow();
    if (table_.rowCount() != rows.base + shift || rows.base + cells.rowCount() != rows.rowNumber) return false;
    table_.appendRows(std::move(cells));
    if (rows.lastRowWithCell != 0) lastRowWithCell_ = rows.lastRowWithCell + shift;
    rowNumber_ = end;
    ++pieces_;
    return true;
  }
  size_t pieces() const { return pieces_; }

  // Drops the empty rows after the last row with a cell.
  void finish() { table_.truncateRows(lastRowWithCell_); }

 private:
  Table& table_;
  const CellBound& bound_;
  uint64_t rowNumber_ = 0, lastRowWithCell_ = 0;
  int phonetic_ = 0;
  size_t textBytes_ = 0;
  size_t pieces_ = 0;
};

// The first bytes of a compound document (the older binary .xls).
constexpr unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

bool isCompoundDocument(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[8];
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == sizeof head && std::memcmp(head, kCompoundSignature, sizeof head) == 0;
}

struct XlsxWorkbook::State {
  std::optional<zip::Archive> archive;
  std::vector<std::string> names;
  std::vector<std::string> parts;  // the sheet part of each name ("" when unknown)
  bool date1904 = false;
  Styles styles;
  std::shared_ptr<const SharedStrings> shared;
};

XlsxWorkbook::XlsxWorkbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook::~XlsxWorkbook() = default;

Expected<XlsxWorkbook> XlsxWorkbook::open(const std::string& path, const ReadOptions& options) {
  if (isCompoundDocument(path)) return Error(ErrorKind::kUnsupported, "unsupported workbook file format");
  auto archive = zip::Archive::open(path);
  if (!archive) return std::move(archive).error();
  return fromArchive(std::move(archive).value(), options);
}

Expected<XlsxWorkbook> XlsxWorkbook::fromMemory(std::string data, const ReadOptions& options) {
  if (data.size() >= sizeof kCompoundSignature && std::memcmp(data.data(), kCompoundSignature, sizeof kCompoundSignature) == 0) {
    return Error(ErrorKind::kUnsupported, "unsupported workbook file format");
  }
  auto archive = zip::Archive::fromMemory(std::move(data));
  if (!archive) return std::move(archive).error();
  return fromArchive(std::move(archive).value(), options);
}

Expected<XlsxWorkbook> XlsxWorkbook::fromArchive(zip::Archive&& opened, const ReadOptions& options) {
  std::optional<zip::Archive> archive(std::move(opened));
  auto state = std::make_unique<State>();
  const zip::Archive& zip = *archive;

  // The workbook part, from the package relationships or at its usual place.
  std::string workbookPart;
  auto packageRels = readRels(zip, "");
  if (!packageRels) return std::move(packageRels).error();
  for (const auto& [id, rel] : *packageRels) {
    if (rel.type == "officeDocument" && zip.find(rel.target)) workbookPart = rel.target;
  }
  if (workbookPart.empty() && zip.find("xl/workbook.xml")) workbookPart = "xl/workbook.xml";
  if (workbookPart.empty()) {
    // Not an Office Open XML workbook: it opens with no sheets.
    state->archive.emplace(std::move(archive).value());
    return XlsxWorkbook(std::move(state));
  }

  WorkbookHandler book;
  QV_TRY(parsePart(zip, workbookPart, book, xml::Names::kExpanded));
  auto rels = readRels(zip, workbookPart);
  if (!rels) return std::move(rels).error();
  state->date1904 = book.date1904;
  for (const SheetEntry& sheet : book.sheets) {
    auto rel = rels->find(sheet.relId);
    state->names.push_back(sheet.name);
    state->parts.push_back(rel == rels->end() ? std::string() : rel->second.target);
  }

  std::string stylesPart, sharedPart;
  for (const auto& [id, rel] : *rels) {
    if (rel.type == "styles") stylesPart = rel.target;
    if (rel.type == "sharedStrings") sharedPart = rel.target;
  }
  const std::string dir = dirOf(workbookPart);
  if (stylesPart.empty() && zip.find(dir + "styles.xml")) stylesPart = dir + "styles.xml";
  if (sharedPart.empty() && zip.find(dir + "sharedStrings.xml")) sharedPart = dir + "sharedStrings.xml";

  if (!stylesPart.empty() && zip.find(stylesPart)) {
    StylesHandler styles;
    QV_TRY(parsePart(zip, stylesPart, styles));
    state->styles = buildStyles(styles);
  }
  if (!sharedPart.empty() && zip.find(sharedPart)) {
    state->shared = nullptr;
    if (options.piecesRead) *options.piecesRead = 0;
    if (options.pieces && parallel::availableWorkers() > 1) {
      auto shared = std::make_shared<SharedStrings>();
      SharedStringsHandler joined(*shared);
      size_t pieces = 0;
      PieceRead read = parseInPieces(
          zip, sharedPart, "si", {"sst"}, [] { return std::make_unique<SharedStringsPiece>(); },
          [&](xml::Handler& piece) {
            joined.append(static_cast<SharedStringsPiece&>(piece).strings());
            ++pieces;
            return true;
          },
          {.pieceBytes = options.pieceBytes, .minBytes = options.minBytes});
      if (read.kind == PieceRead::kRead) {
        state->shared = std::move(shared);
        if (options.piecesRead) *options.piecesRead = pieces;
      } else if (read.kind == PieceRead::kShort) {
        SharedStringsHandler handler(*shared);
        QV_TRY(parseContent(sharedPart, read.content, handler));
        state->shared = std::move(shared);
      }
    }
    if (!state->shared) {
      auto shared = std::make_shared<SharedStrings>();
      SharedStringsHandler handler(*shared);
      QV_TRY(parsePart(zip, sharedPart, handler));
      state->shared = std::move(shared);
    }
  }
  state->archive.emplace(std::move(archive).value());
  return XlsxWorkbook(std::move(state));
}

const std::vector<std::string>& XlsxWorkbook::sheetNames() const { return state_->names; }

Expected<Table> XlsxWorkbook::readRows(size_t index, const ReadOptions& options) const {
  if (!state_->archive) return Error("the workbook is closed");
  if (index >= state_->parts.size()) return errorf("no sheet number {}", index + 1);
  const std::string& part = state_->parts[index];
  if (part.empty()) return errorf("sheet {} has no part in the workbook", state_->names[index]);
  const SharedStrings* shared = state_->shared.get();
  const CellBound bound{options.maxCells - std::min(options.cellsBefore, options.maxCells), state_->names[index]};
  if (options.piecesRead) *options.piecesRead = 0;
  if (options.pieces && parallel::availableWorkers() > 1) {
    Table table;
    if (state_->shared) table.keepAlive(state_->shared);
    PieceJoiner joiner(table, bound);
    PieceRead read = parseInPieces(
        *state_->archive, part, "row", {"worksheet", "sheetData"},
        [&] { return std::make_unique<SheetPiece>(state_->styles, shared, state_->date1904, bound, options.maxCells, options.formulas); },
        [&](xml::Handler& piece) { return joiner.take(static_cast<SheetPiece&>(piece)); },
        {.pieceBytes = options.pieceBytes, .minBytes = options.minBytes});
    if (read.kind == PieceRead::kRead) {
      joiner.finish();
      resolveSharedFormulas(table);
      if (options.piecesRead) *options.piecesRead = joiner.pieces();
      return table;
    }
    if (read.kind == PieceRead::kShort) {
      // A short sheet, inflated already: one parse of it.
      Table whole;
      if (state_->shared) whole.keepAlive(state_->shared);
      SheetHandler handler(state_->styles, shared, state_->date1904, whole, bound, options.maxCells, false, options.formulas);
      QV_TRY(parseContent(part, read.content, handler));
      handler.finish();
      resolveSharedFormulas(whole);
      return whole;
    }
  }
  Table table;
  if (state_->shared) table.keepAlive(state_->shared);
  SheetHandler handler(state_->styles, shared, state_->date1904, table, bound, options.maxCells, false, options.formulas);
  QV_TRY(parsePart(*state_->archive, part, handler));
  handler.finish();
  resolveSharedFormulas(table);
  return table;
}

void XlsxWorkbook::close() { state_->archive.reset(); }

}  // namespace workbook

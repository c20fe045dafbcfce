#include "converter/spreadsheet/spreadsheet.h"

#include "converter/records/record_writers.h"
#include "converter/value/value.h"
#include "converter/value/yaml_writer.h"
#include "workbook/sheet_source.h"
#include "converter/spreadsheet/text_table.h"
#include "workbook/workbook_output.h"
#include "converter/value/toml_writer.h"

#include <optional>

#include <vector>

namespace converter {

namespace {

// The most cells (records times header width) the writers that build their
// output in memory accept: a few GiB at most.
constexpr size_t kMaxInMemoryCells = size_t{1} << 25;

// The delimited writers stream, so a big dense sheet costs them nothing; a
// sparse one they would pad out field by field (three cells at A1, XFD1 and
// A1048576 make 17 GB of commas). They refuse a sheet whose padded size is
// beyond the in-memory bound and more than this many times the cells it holds.
constexpr size_t kMaxPaddingRatio = 100;

// The workbook writers cost far more a cell than the others (libxlsxwriter
// about a microsecond a cell, ODS a hundred bytes of XML), so a workbook
// written as XLSX or ODS may hold at most this many cells, refused while it
// is read, before anything is written.
constexpr size_t kMaxWorkbookCells = size_t{1} << 23;

}  // namespace

std::span<const Value> SheetRecords::record(size_t r) {
  table_.rowTexts(first_ + r, header_.size(), cells_);
  for (size_t i = 0; i < cells_.size(); ++i) fields_[i] = Value::stringRef(cells_[i]);
  return fields_;
}

namespace {

// A sheet name as an SQL table name: bare when it is a plain identifier and
// no keyword, else double-quoted with quotes doubled.
std::string sqlTableName(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "ADD", "ALL", "ALTER", "AND", "AS", "ASC", "BETWEEN", "BY", "CASE", "CHECK", "COLUMN", "CONSTRAINT", "CREATE", "CROSS",
      "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXISTS", "FOREIGN", "FROM", "FULL", "GROUP", "HAVING",
      "IN", "INDEX", "INNER", "INSERT", "INTO", "IS", "JOIN", "KEY", "LEFT", "LIKE", "LIMIT", "NOT", "NULL", "ON", "OR",
      "ORDER", "OUTER", "PRIMARY", "REFERENCES", "RIGHT", "SELECT", "SET", "TABLE", "THEN", "TO", "UNION", "UNIQUE", "UPDATE",
      "USER", "VALUES", "WHEN", "WHERE", "WITH"};
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (plain) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view k : kKeywords) plain = plain && upper != k;
  }
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The whole workbook to XLSX or ODS: every sheet kept, nothing written when
// every sheet is empty.
Status convertWorkbook(workbook::SheetSource& book, const std::string& output, const std::string& target) {
  auto out = workbook::createWorkbookOutput(output, target);
  if (!out) return std::move(out).error();
  size_t sheets = 0;
  bool anyCells = false;
  std::optional<Error> writeError;
  bool noSheets = false;  // the book's one sheet is the reader's stand-in for none
  Status read = book.readSheets(SIZE_MAX, [&](const std::string& name, workbook::Table& table) -> Status {
    if (sheets++ == 0 && name.empty()) {
      noSheets = true;
      return Error("no sheets");
    }
    for (size_t r = 0; r < table.rowCount() && !anyCells; ++r) anyCells = table.rowWidth(r) > 0;
    Status added = (*out)->addSheet(name, table);
    if (!added) {
      writeError = added.error();
      return added;
    }
    return {};
  });
  if (writeError) return *writeError;
  if (!read && noSheets) return Error("no sheets found in spreadsheet");
  if (!read) return wrapError("reading rows", std::move(read).error());
  if (sheets == 0) return Error("no sheets found in spreadsheet");
  if (!anyCells) return Error("spreadsheet is empty");
  return (*out)->close();
}

}  // namespace

Status convertSpreadsheet(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &target = job.target;

  const bool workbook = target == "xlsx" || target == "ods";
  auto book = workbook::openWorkbook(input, workbook ? kMaxWorkbookCells : workbook::kMaxReadCells);
  if (!book) return wrapError("opening spreadsheet", std::move(book).error());
  if (target == "xlsx" || target == "ods") return convertWorkbook(**book, output, target);

  // Only the first sheet is read.
  std::optional<std::string> sheetName;
  workbook::Table table;
  Status read = (*book)->readSheets(1, [&](const std::string& name, workbook::Table& t) -> Status {
    sheetName = name;
    table = std::move(t);
    return {};
  });
  if (read && (!sheetName || sheetName->empty())) return Error("no sheets found in spreadsheet");
  if (!read) return wrapError("reading rows", std::move(read).error());
  book->reset();

  // Rows above the first row that has a cell are blank lines above the table, not its header.
  size_t headerRow = 0;
  while (headerRow < table.rowCount() && table.rowWidth(headerRow) == 0) ++headerRow;
  if (headerRow == table.rowCount()) return Error("spreadsheet is empty");

  std::vector<std::string_view> header;
  table.rowTexts(headerRow, table.rowWidth(headerRow), header);
  SheetRecords records(table, headerRow + 1, header);

  const bool streamed = target == "csv" || target == "tsv" || target == "txt" || target == "sql" || target == "toml" || target == "ndjson";
  if (streamed) {
    const size_t padded = (records.size() + 1) * header.size();
    if (padded > kMaxInMemoryCells && padded > kMaxPaddingRatio * table.cellCount()) {
      return Error(ErrorKind::kTooLarge, fmt::format("sheet too sparse to write as {}", target == "tsv" ? "CSV" : upper(target)));
    }
  }
  if (target == "csv") return writeDelimited(records, output, ',');
  if (target == "tsv") return writeDelimited(records, output, '\t');
  if (target == "txt") return writeTextTable(records, output);
  if (target == "ndjson") return writeRowsNDJSON(records, output);
  if (target == "sql") {
    // An empty header cell names its column by position.
    std::vector<std::string> names(header.size());
    std::vector<std::string_view> columns(header.begin(), header.end());
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].empty()) columns[i] = names[i] = "col" + std::to_string(i + 1);
    }
    SheetRecords named(table, headerRow + 1, columns);
    return writeSQLInserts(named, output, sqlTableName(*sheetName));
  }
  const bool inMemory = target == "json" || target == "yaml" || target == "yml" || target == "xml" || target == "html";
  if (inMemory && records.size() * header.size() > kMaxInMemoryCells) {
    // Padding every record to a wide header can turn a small sparse sheet
    // into billions of cells; the in-memory writers refuse that up front.
    return kindError(ErrorKind::kTooLarge, "sheet too large to write as {}: {} records of {} columns", target, records.size(), header.size());
  }
  if (target == "json") return writeRowsJSON(records, output);
  if (target == "yaml" || target == "yml" || target == "toml") {
    Document doc;
    std::vector<Value> rows = rowObjects(doc, records);
    if (target != "toml") return writeYAML(doc.list(rows), output);  // no records: []
    // An array of tables named after the sheet; without records, an empty file.
    Member sheet[] = {{*sheetName, rows.empty() ? Value::absent() : doc.list(rows)}};
    return writeTOML(doc.object(sheet), output);
  }
  if (target == "xml") return writeXMLRows(records, output, {.root = "spreadsheet", .everyColumn = true});
  if (target == "html") return writeHTMLTable(records, output, HTMLFrame::Page);
  return kindError(ErrorKind::kUnsupported, "unsupported target for spreadsheet: {}", target);
}

}  // namespace converter

#include "converter/spreadsheet/spreadsheet_formats.h"

#include "converter/records/record_writers.h"
#include "converter/spreadsheet/spreadsheet.h"
#include "converter/spreadsheet/text_table.h"
#include "converter/value/toml_writer.h"
#include "converter/value/value.h"
#include "converter/value/yaml_writer.h"

#include <cctype>
#include <string>
#include <vector>

namespace converter {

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

Status writeCSV(const FirstSheet& sheet, Records& records) { return writeDelimited(records, sheet.output, ','); }
Status writeTSV(const FirstSheet& sheet, Records& records) { return writeDelimited(records, sheet.output, '\t'); }
Status writeTXT(const FirstSheet& sheet, Records& records) { return writeTextTable(records, sheet.output); }
Status writeNDJSON(const FirstSheet& sheet, Records& records) { return writeRowsNDJSON(records, sheet.output); }
Status writeJSON(const FirstSheet& sheet, Records& records) { return writeRowsJSON(records, sheet.output); }

// INSERT statements into a table named after the sheet; an empty header
// cell names its column by position.
Status writeSQL(const FirstSheet& sheet, Records&) {
  std::vector<std::string> names(sheet.header.size());
  std::vector<std::string_view> columns(sheet.header.begin(), sheet.header.end());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].empty()) columns[i] = names[i] = "col" + std::to_string(i + 1);
  }
  SheetRecords named(sheet.table, sheet.headerRow + 1, columns);
  return writeSQLInserts(named, sheet.output, sqlTableName(sheet.name));
}

// A list of mappings; without records, [].
Status writeYAMLRows(const FirstSheet& sheet, Records& records) {
  Document doc;
  std::vector<Value> rows = rowObjects(doc, records);
  return writeYAML(doc.list(rows), sheet.output);
}

// An array of tables named after the sheet; without records, an empty file.
Status writeTOMLRows(const FirstSheet& sheet, Records& records) {
  Document doc;
  std::vector<Value> rows = rowObjects(doc, records);
  Member member[] = {{sheet.name, rows.empty() ? Value::absent() : doc.list(rows)}};
  return writeTOML(doc.object(member), sheet.output);
}

Status writeXML(const FirstSheet& sheet, Records& records) {
  return writeXMLRows(records, sheet.output, {.root = "spreadsheet", .everyColumn = true});
}
Status writeHTML(const FirstSheet& sheet, Records& records) { return writeHTMLTable(records, sheet.output, HTMLFrame::Page); }

const SpreadsheetReader kReaders[] = {
    {{"xlsx"}, workbook::openWorkbook},
    {{"xls"}, workbook::openWorkbook},
    {{"ods"}, workbook::openWorkbook},
};

constexpr Needs kRows = Needs::kRows, kWhole = Needs::kWhole;
using enum SpreadsheetWriter::Cells;

const SpreadsheetWriter kWriters[] = {
    {{"csv", ""}, kRows, {}, kShown, writeCSV, nullptr, "CSV"},
    {{"tsv", ""}, kRows, {}, kShown, writeTSV, nullptr, "CSV"},
    {{"txt", ""}, kRows, {}, kShown, writeTXT, nullptr, "TXT"},
    {{"ndjson", ""}, kRows, {}, kValues, writeNDJSON, nullptr, "NDJSON"},
    {{"sql", ""}, kRows, {}, kShown, writeSQL, nullptr, "SQL"},
    {{"json", ""}, kWhole, {}, kValues, writeJSON, nullptr, "JSON"},
    {{"yaml", "yml"}, kWhole, {}, kValuesTimesAsText, writeYAMLRows, nullptr, "YAML"},
    {{"toml", ""}, kWhole, {}, kValues, writeTOMLRows, nullptr, "TOML"},
    {{"xml", ""}, kWhole, {}, kShown, writeXML, nullptr, "XML"},
    {{"html", ""}, kWhole, {}, kShown, writeHTML, nullptr, "HTML"},
    // Every sheet, cell by cell, nothing padded: the readers' bounds are theirs.
    {{"xlsx", ""}, kRows, {}, kShown, nullptr, workbook::createXlsxOutput, "XLSX"},
    {{"ods", ""}, kRows, {}, kShown, nullptr, workbook::createOdsOutput, "ODS"},
};

}  // namespace

const SpreadsheetReader* spreadsheetReader(std::string_view ext) {
  if (ext.empty()) return nullptr;
  for (const SpreadsheetReader& r : kReaders)
    for (std::string_view name : r.names)
      if (name == ext) return &r;
  return nullptr;
}

const SpreadsheetWriter* spreadsheetWriter(std::string_view target) {
  if (target.empty()) return nullptr;
  for (const SpreadsheetWriter& w : kWriters)
    for (std::string_view name : w.names)
      if (name == target) return &w;
  return nullptr;
}

FamilyFormats spreadsheetFamilyFormats() {
  FamilyFormats formats;
  const auto named = [](std::span<const std::string_view> names) {
    std::vector<std::string_view> out;
    for (std::string_view name : names)
      if (!name.empty()) out.push_back(name);
    return out;
  };
  for (const SpreadsheetReader& r : kReaders) formats.readers.push_back(named(r.names));
  for (const SpreadsheetWriter& w : kWriters) formats.writers.push_back(named(w.names));
  formats.resolves = [](std::string_view ext, std::string_view target) {
    return spreadsheetReader(ext) && spreadsheetWriter(target);
  };
  return formats;
}

}  // namespace converter

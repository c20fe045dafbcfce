#include "converter/spreadsheet/spreadsheet_formats.h"

#include "converter/records/record_writers.h"
#include "converter/spreadsheet/spreadsheet.h"
#include "converter/spreadsheet/text_table.h"
#include "converter/spreadsheet/typed_records.h"
#include "base/files.h"
#include "base/html.h"
#include "converter/value/json_writer.h"
#include "converter/value/text_output.h"
#include "converter/value/toml_writer.h"
#include "converter/value/value.h"
#include "converter/value/yaml_writer.h"

#include "text/xml_text.h"

#include <algorithm>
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

// The INSERT statements of a sheet into a table named after it: numbers
// bare, booleans TRUE and FALSE, empty cells NULL, the rest (dates as ISO
// 8601 text) string literals; an empty header cell names its column by position.
Status appendSheetInserts(OutputText& out, const FirstSheet& sheet) {
  std::vector<std::string> names(sheet.header.size());
  std::vector<std::string_view> columns(sheet.header.begin(), sheet.header.end());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].empty()) columns[i] = names[i] = "col" + std::to_string(i + 1);
  }
  TypedSheetRecords named(sheet.table, sheet.headerRow + 1, columns, false);
  return appendSQLInserts(out, named, sqlTableName(sheet.name));
}

Status writeSQL(const FirstSheet& sheet, Records&) {
  return writeTextFile(sheet.output, [&](OutputText& out) { return appendSheetInserts(out, sheet); });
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

// The sheets' names made distinct, for the targets that key the sheets by
// name: a later sheet of a name already given gets " (2)", " (3)" ...
std::vector<std::string> distinctNames(std::span<const BookSheet> sheets) {
  std::vector<std::string> names;
  for (const BookSheet& part : sheets) {
    std::string name = part.sheet.name;
    for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
      name = part.sheet.name + " (" + std::to_string(n) + ")";
    names.push_back(std::move(name));
  }
  return names;
}

// Each sheet's list of row objects under its name, in workbook order (the
// writers order the keys of one object their own way, so each sheet is laid
// out as an object of its own and the objects joined).
Status writeJSONSheets(std::span<const BookSheet> sheets, const std::string& output) {
  const std::vector<std::string> names = distinctNames(sheets);
  std::string text = "{\n";
  for (size_t i = 0; i < sheets.size(); ++i) {
    Document doc;
    std::vector<Value> rows = rowObjects(doc, sheets[i].records);
    Member member[] = {{names[i], doc.list(rows)}};
    auto one = toJSON(doc.object(member));  // "{\n  KEY: ...\n}"
    if (!one) return std::move(one).error();
    if (i) text += ",\n";
    text.append(*one, 2, one->size() - 4);
  }
  text += "\n}\n";  // a line feed after it, as after every JSON output
  return files::writeWholeFile(output, text);
}

Status writeYAMLSheets(std::span<const BookSheet> sheets, const std::string& output) {
  const std::vector<std::string> names = distinctNames(sheets);
  std::string text;
  for (size_t i = 0; i < sheets.size(); ++i) {
    Document doc;
    std::vector<Value> rows = rowObjects(doc, sheets[i].records);
    Member member[] = {{names[i], doc.list(rows)}};
    auto one = toYAML(doc.object(member));
    if (!one) return std::move(one).error();
    text += *one;
  }
  return files::writeWholeFile(output, text);
}

// One array of tables a sheet; a sheet without records has none.
Status writeTOMLSheets(std::span<const BookSheet> sheets, const std::string& output) {
  const std::vector<std::string> names = distinctNames(sheets);
  Document doc;
  std::vector<std::vector<Value>> rows(sheets.size());
  std::vector<Member> members;
  for (size_t i = 0; i < sheets.size(); ++i) {
    rows[i] = rowObjects(doc, sheets[i].records);
    members.push_back({names[i], rows[i].empty() ? Value::absent() : doc.list(rows[i])});
  }
  return writeTOML(doc.object(members), output);
}

// <spreadsheet> with a <sheet name="..."> of rows for each sheet.
Status writeXMLSheets(std::span<const BookSheet> sheets, const std::string& output) {
  return writeTextFile(output, [&](OutputText& out) -> Status {
    out.text() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n";
    for (const BookSheet& part : sheets) {
      out.text() += "  <sheet name=\"";
      text::appendXMLAttribute(out.text(), part.sheet.name);
      out.text() += "\">\n";
      QV_TRY(appendXMLRows(out, part.records, {.everyColumn = true, .indent = "  "}));
      out.text() += "  </sheet>\n";
    }
    out.text() += "</spreadsheet>";
    return {};
  });
}

// One table a sheet, each under a heading of its name.
Status writeHTMLSheets(std::span<const BookSheet> sheets, const std::string& output) {
  return writeTextFile(output, [&](OutputText& out) -> Status {
    out.text() += "<html><head><meta charset=\"utf-8\"></head><body>\n";
    for (const BookSheet& part : sheets) {
      out.text() += "<h2>";
      appendEscapedHTML(out.text(), part.sheet.name);
      out.text() += "</h2>\n";
      QV_TRY(appendHTMLTable(out, part.records, true));
      out.text() += "\n";
    }
    out.text() += "</body></html>";
    return {};
  });
}

// The INSERT lines of every sheet, each into a table named after its sheet.
Status writeSQLSheets(std::span<const BookSheet> sheets, const std::string& output) {
  return writeTextFile(output, [&](OutputText& out) -> Status {
    for (const BookSheet& part : sheets) {
      if (part.sheet.header.empty()) continue;
      QV_TRY(appendSheetInserts(out, part.sheet));
    }
    return {};
  });
}

// A section a sheet: "== NAME ==", its text table, a blank line between sections.
Status writeTXTSheets(std::span<const BookSheet> sheets, const std::string& output) {
  return writeTextFile(output, [&](OutputText& out) -> Status {
    for (size_t i = 0; i < sheets.size(); ++i) {
      if (i) out.text() += "\n";
      out.text() += "== ";
      for (char c : sheets[i].sheet.name) out.text() += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
      out.text() += " ==\n";
      if (sheets[i].sheet.header.empty()) continue;
      QV_TRY(appendTextTable(sheets[i].records, [&](std::string_view line) -> Status {
        out.text() += line;
        out.spillIfFull();
        return {};
      }));
    }
    return {};
  });
}

const SpreadsheetReader kReaders[] = {
    {{"xlsx"}, workbook::openWorkbook},
    {{"xls"}, workbook::openWorkbook},
    {{"ods"}, workbook::openWorkbook},
};

constexpr Needs kRows = Needs::kRows, kWhole = Needs::kWhole;
// Every writer takes --sheet.
constexpr std::string_view kSheetSetting[] = {"sheet"};
constexpr AcceptedSettings kSheet = kSheetSetting;
using enum SpreadsheetWriter::Cells;

const SpreadsheetWriter kWriters[] = {
    {{"csv", ""}, kRows, kSheet, kShown, writeCSV, nullptr, "CSV"},
    {{"tsv", ""}, kRows, kSheet, kShown, writeTSV, nullptr, "CSV"},
    {{"txt", ""}, kRows, kSheet, kShown, writeTXT, nullptr, "TXT", writeTXTSheets},
    {{"ndjson", ""}, kRows, kSheet, kValues, writeNDJSON, nullptr, "NDJSON"},
    {{"sql", ""}, kRows, kSheet, kValues, writeSQL, nullptr, "SQL", writeSQLSheets},
    {{"json", ""}, kWhole, kSheet, kValues, writeJSON, nullptr, "JSON", writeJSONSheets},
    {{"yaml", "yml"}, kWhole, kSheet, kValuesTimesAsText, writeYAMLRows, nullptr, "YAML", writeYAMLSheets},
    {{"toml", ""}, kWhole, kSheet, kValues, writeTOMLRows, nullptr, "TOML", writeTOMLSheets},
    {{"xml", ""}, kWhole, kSheet, kValues, writeXML, nullptr, "XML", writeXMLSheets},
    {{"html", ""}, kWhole, kSheet, kShown, writeHTML, nullptr, "HTML", writeHTMLSheets},
    // Every sheet, cell by cell, nothing padded: the readers' bounds are theirs.
    {{"xlsx", ""}, kRows, kSheet, kShown, nullptr, workbook::createXlsxOutput, "XLSX"},
    {{"ods", ""}, kRows, kSheet, kShown, nullptr, workbook::createOdsOutput, "ODS"},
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
  formats.accepts = [](std::string_view ext, std::string_view target, std::string_view setting) {
    const SpreadsheetWriter* writer = spreadsheetReader(ext) ? spreadsheetWriter(target) : nullptr;
    if (!writer) return false;
    for (std::string_view name : writer->settings)
      if (name == setting) return true;
    return false;
  };
  return formats;
}

}  // namespace converter

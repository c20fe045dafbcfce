#include "converter/data/data_formats.h"

#include "converter/data/key_value_writers.h"
#include "converter/data/ndjson.h"
#include "converter/data/sql.h"
#include "converter/data/tabular.h"
#include "converter/data/xlsx_rows.h"
#include "converter/data/xml_reader.h"
#include "converter/records/flat_writers.h"
#include "converter/records/flatten.h"
#include "converter/records/record_writers.h"
#include "converter/records/value_xml.h"
#include "converter/value/json_reader.h"
#include "converter/value/json_writer.h"
#include "converter/value/toml_reader.h"
#include "converter/value/toml_writer.h"
#include "converter/value/yaml_reader.h"
#include "converter/value/yaml_writer.h"

#include <algorithm>

namespace converter {

namespace {

// The refusal of a target without a writer row, by a reader that takes every writer.
constexpr std::string_view kAnyTargetRefusal = "unsupported target format: ";

// JSON and YAML inputs from this size on are written as runs of their top-level array when they are one.
constexpr size_t kRunsFrom = 8 << 20;

// --- Readers of a generic value ---

Status writeValue(const DataReader& from, const Value& v, DataInput& in, const DataWriter* to, const Source& source) {
  if (!to) return refusedTarget(from, in.target);
  return to->value(v, in.output, source);
}

Status writeDocument(const DataReader& from, Expected<Document> doc, std::string_view step, DataInput& in,
                     const DataWriter* to) {
  if (!doc) return wrapError(step, std::move(doc).error().orKind(ErrorKind::kBadInput));
  return writeValue(from, doc->root, in, to, in.source());
}

Status convertJSONSource(const DataReader& from, DataInput& in, const DataWriter* to) {
  // A long top-level array becomes JSON or YAML a few pieces at a time,
  // never held whole; any other text, or one with a fault, is read whole
  // (which reports the fault).
  if (to && to->runs && in.content.size() >= kRunsFrom) {
    if (std::optional<ListRuns> runs = readJSONListRuns(in.content)) {
      Expected<bool> done = to->runs(*runs, in.output);
      if (!done) return std::move(done).error();
      if (*done) return {};
    }
  }
  return writeDocument(from, readJSON(std::move(in.content)), "parsing JSON", in, to);
}

Status convertYAMLSource(const DataReader& from, DataInput& in, const DataWriter* to) {
  // A long top-level block sequence becomes JSON or YAML a few pieces at a
  // time, as a JSON array does.
  if (to && to->runs && in.content.size() >= kRunsFrom) {
    if (std::optional<ListRuns> runs = readYAMLListRuns(in.content)) {
      Expected<bool> done = to->runs(*runs, in.output);
      if (!done) return std::move(done).error();
      if (*done) return {};
    }
  }
  return writeDocument(from, readYAML(std::move(in.content)), "parsing YAML", in, to);
}

Status convertTOMLSource(const DataReader& from, DataInput& in, const DataWriter* to) {
  Document doc;
  auto root = parseTOML(doc, in.content);
  if (!root) return wrapError("parsing TOML", std::move(root).error().orKind(ErrorKind::kBadInput));
  return writeValue(from, *root, in, to, in.source());
}

Status convertKeyValueSource(const DataReader& from, DataInput& in, const DataWriter* to) {
  Document doc;
  Value root = parseKeyValue(doc, in.content, from.keyValue);
  return writeValue(from, root, in, to, in.source());
}

// --- Writers ---

Status valueJSON(const Value& v, const std::string& output, const Source&) { return writeJSON(v, output); }
Status valueYAML(const Value& v, const std::string& output, const Source&) { return writeYAML(v, output); }
// TOML has no null: the nulls are left out, with a word. Only a table may
// stand at the top of a TOML document: any other value (a list of rows, say)
// is wrapped as the member "data", as the rows of a table are.
Status valueTOML(const Value& v, const std::string& output, const Source& source) {
  size_t dropped = 0;
  const bool table = v.kind() == Value::Kind::Object || v.isAbsent();
  const Member wrapped[] = {{"data", v}};
  QV_TRY(writeTOML(table ? v : Value::objectRef(wrapped), output, &dropped));
  if (dropped && source.warnings)
    source.warnings->add(fmt::format("dropped {} null value{}: toml has no null", dropped, dropped == 1 ? "" : "s"));
  return {};
}
Status valueXML(const Value& v, const std::string& output, const Source&) { return writeXMLValue(v, output); }
Status valueCSV(const Value& v, const std::string& output, const Source&) { return writeDataAsCSV(v, output); }
Status valueTSV(const Value& v, const std::string& output, const Source&) { return writeDataAsTSV(v, output); }
Status valueHTML(const Value& v, const std::string& output, const Source&) { return writeDataAsHTML(v, output); }
Status valueNDJSON(const Value& v, const std::string& output, const Source&) { return writeDataAsNDJSON(v, output); }
Status valueINI(const Value& v, const std::string& output, const Source&) {
  return writeKeyValue(v, output, KeyValueFormat::kIni);
}
Status valueENV(const Value& v, const std::string& output, const Source&) {
  return writeKeyValue(v, output, KeyValueFormat::kEnv);
}
Status valueProperties(const Value& v, const std::string& output, const Source&) {
  return writeKeyValue(v, output, KeyValueFormat::kProperties);
}

CellTypes cellTypesOf(const Source& source) {
  return source.textFields ? CellTypes::NumbersFromText : CellTypes::FromValues;
}

// The rows the CSV writer would write (nested values flattened into columns), as one sheet of typed cells.
Status valueXLSX(const Value& v, const std::string& output, const Source& source) {
  Document doc;
  FlatRows flat = flattenRows(doc, toRowsOfMaps(v));
  ObjectRecords records(flat.rows, std::move(flat.header));
  return writeRowsXLSX(records, output, source.name, cellTypesOf(source));
}

// The statements of the tabular SQL writer (table "data") for the rows the CSV writer would write.
Status valueSQL(const Value& v, const std::string& output, const Source&) {
  Document doc;
  FlatRows flat = flattenRows(doc, toRowsOfMaps(v));
  ObjectRecords records(flat.rows, std::move(flat.header));
  return writeSQLInserts(records, output, "data");
}

Status recordsJSON(Records& records, const std::string& output, const Source&) { return writeRowsJSON(records, output); }
Status recordsXML(Records& records, const std::string& output, const Source&) { return writeXMLRows(records, output); }
Status recordsCSV(Records& records, const std::string& output, const Source&) {
  return writeDelimited(records, output, ',');
}
Status recordsTSV(Records& records, const std::string& output, const Source&) {
  return writeDelimited(records, output, '\t');
}
Status recordsHTML(Records& records, const std::string& output, const Source&) {
  return writeHTMLTable(records, output);
}
Status recordsNDJSON(Records& records, const std::string& output, const Source&) {
  return writeRowsNDJSON(records, output);
}
Status recordsSQL(Records& records, const std::string& output, const Source&) {
  return writeSQLInserts(records, output, "data");
}
Status recordsXLSX(Records& records, const std::string& output, const Source& source) {
  return writeRowsXLSX(records, output, source.name, cellTypesOf(source));
}

// The row objects as an array of tables named "data"; without records the member is absent, and left out.
Status recordsTOML(Records& records, const std::string& output, const Source&) {
  Document doc;
  std::vector<Value> rows = rowObjects(doc, records);
  Member data[] = {{"data", rows.empty() ? Value::absent() : doc.list(rows)}};
  return writeTOML(doc.object(data), output);
}

// One sheet per table, named after it.
Status tablesXLSX(std::span<const NamedRecords> tables, const std::string& output, const Source& source) {
  auto book = workbook::XlsxWriter::create(output);
  if (!book) return std::move(book).error();
  workbook::SheetNames names;
  for (const NamedRecords& t : tables) QV_TRY(addRecordsSheet(*book, names.add(t.name), *t.records, cellTypesOf(source)));
  return book->close();
}

using enum Needs;

const DataWriter kWriters[] = {
    // names, needs, settings, value, records, runs, pieces, delimiter, emptyList, tables, table
    {{"json", ""}, kRows, {}, valueJSON, recordsJSON, writeJSONRuns, Pieces::kJSON, 0, false, nullptr, false},
    {{"yaml", "yml"}, kWhole, {}, valueYAML, nullptr, writeYAMLRuns, Pieces::kNone, 0, true, nullptr, false},
    {{"toml", ""}, kWhole, {}, valueTOML, recordsTOML, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"xml", ""}, kRows, {}, valueXML, recordsXML, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"csv", ""}, kRows, {}, valueCSV, recordsCSV, nullptr, Pieces::kDelimited, ',', false, nullptr, true},
    {{"tsv", ""}, kRows, {}, valueTSV, recordsTSV, nullptr, Pieces::kDelimited, '\t', false, nullptr, true},
    {{"html", ""}, kRows, {}, valueHTML, recordsHTML, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"ndjson", ""}, kRows, {}, valueNDJSON, recordsNDJSON, nullptr, Pieces::kNDJSON, 0, false, nullptr, false},
    {{"xlsx", ""}, kRows, {}, valueXLSX, recordsXLSX, nullptr, Pieces::kWorkbook, 0, false, tablesXLSX, true},
    {{"ini", ""}, kWhole, {}, valueINI, nullptr, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"env", ""}, kWhole, {}, valueENV, nullptr, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"properties", ""}, kWhole, {}, valueProperties, nullptr, nullptr, Pieces::kNone, 0, false, nullptr, false},
    {{"sql", ""}, kRows, {}, valueSQL, recordsSQL, nullptr, Pieces::kNone, 0, false, nullptr, true},
};

// The targets of a table of text and of SQL rows.
constexpr std::string_view kTabularTargets[] = {"csv", "tsv", "json", "yaml",   "yml", "toml", "xml",
                                                "html", "sql", "ndjson", "xlsx", "ini", "env", "properties"};
constexpr std::string_view kSQLTargets[] = {"json", "csv", "tsv", "yaml", "yml", "xlsx"};

const DataReader kReaders[] = {
    // names, convert, targets, refusal, delimiter, keyValue, byteOrderMark, sniffsDelimiter
    {{"json", ""}, convertJSONSource, {}, kAnyTargetRefusal, 0, {}, true, false},
    {{"yaml", "yml"}, convertYAMLSource, {}, kAnyTargetRefusal, 0, {}, true, false},
    {{"toml", ""}, convertTOMLSource, {}, kAnyTargetRefusal, 0, {}, false, false},
    {{"ini", ""}, convertKeyValueSource, {}, kAnyTargetRefusal, 0, KeyValueFormat::kIni, false, false},
    {{"env", ""}, convertKeyValueSource, {}, kAnyTargetRefusal, 0, KeyValueFormat::kEnv, false, false},
    {{"properties", ""}, convertKeyValueSource, {}, kAnyTargetRefusal, 0, KeyValueFormat::kProperties, false, false},
    {{"csv", ""}, convertTabularData, kTabularTargets, "unsupported target format for tabular data: ", ',', {}, true, true},
    {{"tsv", ""}, convertTabularData, kTabularTargets, "unsupported target format for tabular data: ", '\t', {}, true, false},
    {{"ndjson", "jsonl"}, convertNDJSON, {}, kAnyTargetRefusal, 0, {}, false, false},
    {{"xml", ""}, convertXML, {}, kAnyTargetRefusal, 0, {}, false, false},
    {{"sql", ""}, convertSQL, kSQLTargets, "unsupported target format for SQL: ", 0, {}, false, false},
};

template <typename Row>
const Row* rowNamed(std::span<const Row> rows, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const Row& row : rows)
    if (row.names[0] == name || row.names[1] == name) return &row;
  return nullptr;
}

}  // namespace

const DataReader* dataReaderOf(std::string_view ext) { return rowNamed<DataReader>(kReaders, ext); }

const DataWriter* dataWriterOf(std::string_view target) { return rowNamed<DataWriter>(kWriters, target); }

const DataWriter* acceptedWriter(const DataReader& from, std::string_view target) {
  const DataWriter* to = dataWriterOf(target);
  if (!to || from.targets.empty()) return to;
  return std::find(from.targets.begin(), from.targets.end(), target) != from.targets.end() ? to : nullptr;
}

Error refusedTarget(const DataReader& from, std::string_view target) {
  return Error(ErrorKind::kUnsupported, fmt::format("{}{}", from.refusal, target));
}

Status writeData(const Value& v, const std::string& output, const std::string& target, const Source& source) {
  const DataWriter* to = dataWriterOf(target);
  if (!to) return Error(ErrorKind::kUnsupported, fmt::format("{}{}", kAnyTargetRefusal, target));
  return to->value(v, output, source);
}

Status convertContent(std::string content, std::string_view ext, const std::string& output, const std::string& target,
                      std::string_view name, Warnings* warnings, std::optional<char> delimiter) {
  const DataReader* from = dataReaderOf(ext);
  if (!from) return kindError(ErrorKind::kUnsupported, "unsupported data source format: {}", ext);
  if (from->byteOrderMark && content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  DataInput in{std::move(content), name, output, target, warnings, from->delimiter ? delimiter : std::nullopt};
  return from->convert(*from, in, acceptedWriter(*from, target));
}

FamilyFormats dataFamilyFormats() {
  FamilyFormats formats;
  const auto namesOf = [](const std::array<std::string_view, 2>& names) {
    std::vector<std::string_view> out;
    for (std::string_view name : names)
      if (!name.empty()) out.push_back(name);
    return out;
  };
  for (const DataReader& r : kReaders) formats.readers.push_back(namesOf(r.names));
  // HTML is a target of --to only: the catalogue offers it for no data source.
  for (const DataWriter& w : kWriters)
    if (w.value != valueHTML) formats.writers.push_back(namesOf(w.names));
  formats.resolves = [](std::string_view ext, std::string_view target) {
    const DataReader* from = dataReaderOf(ext);
    return from && acceptedWriter(*from, target);
  };
  formats.accepts = [](std::string_view ext, std::string_view target, std::string_view setting) {
    const DataReader* from = dataReaderOf(ext);
    return setting == "delimiter" && from && from->delimiter && acceptedWriter(*from, target);
  };
  return formats;
}

}  // namespace converter

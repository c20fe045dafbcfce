#include "converter/data/data.h"

#include "base/files.h"
#include "base/paths.h"
#include "converter/data/key_value_writers.h"
#include "converter/data/xlsx_rows.h"
#include "converter/records/flat_writers.h"
#include "converter/records/record_writers.h"
#include "converter/value/json_reader.h"
#include "converter/value/json_writer.h"
#include "converter/data/ndjson.h"
#include "converter/data/sql.h"
#include "converter/data/tabular.h"
#include "converter/value/toml_reader.h"
#include "converter/value/toml_writer.h"
#include "converter/data/xml_reader.h"
#include "converter/value/yaml_reader.h"
#include "converter/value/yaml_writer.h"

#include <sys/stat.h>


namespace converter {

namespace {

// The whole file, with spare room past its end (the JSON reader wants 64
// readable bytes there). Files past the value's 32-bit sizes are refused
// before they are read.
Expected<std::string> readInput(const std::string& path) {
  constexpr size_t kSpare = 64;
  const auto tooLarge = [&] { return kindError(ErrorKind::kTooLarge, "{}: larger than 4 GiB, the most a data file may hold", path); };
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxValueSize) return tooLarge();
  auto data = files::readWholeFile(path, kSpare);
  if (data && data->size() > kMaxValueSize) return tooLarge();
  return data;
}

// JSON inputs from this size on are written as runs of their top-level array when they are one.
constexpr size_t kRunsFrom = 8 << 20;

Status writeDocument(Expected<Document> doc, std::string_view step, const std::string& output, const std::string& target,
                     const Source& source) {
  if (!doc) return wrapError(step, std::move(doc).error().orKind(ErrorKind::kBadInput));
  return writeData(doc->root, output, target, source);
}

// The base name of `path` without its extension.
std::string stemOf(const std::string& path) {
  std::string base = paths::baseName(path);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

// The statements of the tabular SQL writer (table "data") for the rows the CSV writer would write.
Status writeDataSQL(const Value& v, const std::string& output) {
  std::vector<Value> rows = toRowsOfMaps(v);
  ObjectRecords records(rows, extractHeaders(rows));
  return writeSQLInserts(records, output, "data");
}

Status writeDataXLSX(const Value& v, const std::string& output, const Source& source) {
  std::vector<Value> rows = toRowsOfMaps(v);
  ObjectRecords records(rows, extractHeaders(rows));
  return writeRowsXLSX(records, output, source.name, source.textFields ? CellTypes::NumbersFromText : CellTypes::FromValues);
}

}  // namespace

Status writeData(const Value& v, const std::string& output, const std::string& target, const Source& source) {
  if (target == "json") return writeJSON(v, output);
  if (target == "yaml" || target == "yml") return writeYAML(v, output);
  if (target == "toml") return writeTOML(v, output);
  if (target == "xml") return writeXMLGeneric(v, output);
  if (target == "csv") return writeDataAsCSV(v, output);
  if (target == "tsv") return writeDataAsTSV(v, output);
  if (target == "html") return writeDataAsHTML(v, output);
  if (target == "ndjson") return writeDataAsNDJSON(v, output);
  if (target == "xlsx") return writeDataXLSX(v, output, source);
  if (target == "ini" || target == "env" || target == "properties") return writeKeyValue(v, output, target);
  if (target == "sql") return writeDataSQL(v, output);
  return kindError(ErrorKind::kUnsupported, "unsupported target format: {}", target);
}

Status convertData(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &ext = job.ext, &target = job.target;

  auto content = readInput(input);
  if (!content) return wrapError("reading input", std::move(content).error());
  const std::string name = stemOf(input);
  const Source source{.name = name};

  if (ext == "json") {
    // A long top-level array becomes JSON or YAML a few pieces at a time,
    // never held whole; any other text, or one with a fault, is read whole
    // (which reports the fault).
    if (content->size() >= kRunsFrom && (target == "json" || target == "yaml" || target == "yml")) {
      if (std::optional<ListRuns> runs = readJSONListRuns(*content)) {
        Expected<bool> done = target == "json" ? writeJSONRuns(*runs, output) : writeYAMLRuns(*runs, output);
        if (!done) return std::move(done).error();
        if (*done) return {};
      }
    }
    return writeDocument(readJSON(std::move(*content)), "parsing JSON", output, target, source);
  }
  if (ext == "yaml" || ext == "yml") return writeDocument(readYAML(std::move(*content)), "parsing YAML", output, target, source);
  if (ext == "toml") {
    Document doc;
    auto root = parseTOML(doc, *content);
    if (!root) return wrapError("parsing TOML", std::move(root).error().orKind(ErrorKind::kBadInput));
    return writeData(*root, output, target, source);
  }
  if (ext == "ini" || ext == "env" || ext == "properties") {
    Document doc;
    Value root = parseKeyValue(doc, *content, ext);
    return writeData(root, output, target, source);
  }
  if (ext == "csv" || ext == "tsv") return convertTabularData(*content, output, ext, target, name);
  if (ext == "ndjson" || ext == "jsonl") return convertNDJSON(*content, output, target, name);
  if (ext == "xml") return convertXML(*content, output, target, name);
  if (ext == "sql") return convertSQL(*content, output, target, name);
  return kindError(ErrorKind::kUnsupported, "unsupported data source format: {}", ext);
}

}  // namespace converter

#include "converter/data/data.h"

#include "base/files.h"
#include "converter/data/flat_writers.h"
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
  const auto tooLarge = [&] { return errorf("{}: larger than 4 GiB, the most a data file may hold", path); };
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxValueSize) return tooLarge();
  auto data = files::readWholeFile(path, kSpare);
  if (data && data->size() > kMaxValueSize) return tooLarge();
  return data;
}

Status writeDocument(Expected<Document> doc, std::string_view step, const std::string& output, const std::string& target) {
  if (!doc) return wrapError(step, std::move(doc).error());
  return writeData(doc->root, output, target);
}

}  // namespace

Status writeData(const Value& v, const std::string& output, const std::string& target) {
  if (target == "json") return writeJSON(v, output);
  if (target == "yaml" || target == "yml") return writeYAML(v, output);
  if (target == "toml") return writeTOML(v, output);
  if (target == "xml") return writeXMLGeneric(v, output);
  if (target == "csv") return writeDataAsCSV(v, output);
  if (target == "tsv") return writeDataAsTSV(v, output);
  if (target == "html") return writeDataAsHTML(v, output);
  if (target == "ndjson") return writeDataAsNDJSON(v, output);
  return errorf("unsupported target format: {}", target);
}

Status convertData(const std::string& input, const std::string& output, const std::string& ext, const std::string& target) {
  auto content = readInput(input);
  if (!content) return wrapError("reading input", std::move(content).error());

  if (ext == "json") return writeDocument(readJSON(std::move(*content)), "parsing JSON", output, target);
  if (ext == "yaml" || ext == "yml") return writeDocument(readYAML(std::move(*content)), "parsing YAML", output, target);
  if (ext == "toml") {
    Document doc;
    auto root = parseTOML(doc, *content);
    if (!root) return wrapError("parsing TOML", std::move(root).error());
    return writeData(*root, output, target);
  }
  if (ext == "ini" || ext == "env" || ext == "properties") {
    Document doc;
    Value root = parseKeyValue(doc, *content, ext);
    return writeData(root, output, target);
  }
  if (ext == "csv" || ext == "tsv") return convertTabularData(*content, output, ext, target);
  if (ext == "ndjson" || ext == "jsonl") return convertNDJSON(*content, output, target);
  if (ext == "xml") return convertXML(*content, output, target);
  if (ext == "sql") return convertSQL(*content, output, target);
  return errorf("unsupported data source format: {}", ext);
}

}  // namespace converter

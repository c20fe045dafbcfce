#include "converter/data.h"

#include "base/files.h"
#include "converter/families.h"
#include "converter/json_reader.h"
#include "converter/json_writer.h"
#include "converter/toml_reader.h"
#include "converter/toml_writer.h"
#include "converter/yaml_reader.h"
#include "converter/yaml_writer.h"

namespace converter {

namespace {

Status writeDocument(Expected<Document> doc, std::string_view step, const std::string& output, const std::string& target) {
  if (!doc) return wrapError(step, std::move(doc).error());
  return writeData(doc->root, output, target);
}

}  // namespace

Status writeData(const Value& v, const std::string& output, const std::string& target) {
  if (target == "json") return writeJSON(v, output);
  if (target == "yaml" || target == "yml") return writeYAML(v, output);
  if (target == "toml") return writeTOML(v, output);
  // flat writers: "xml", "csv", "tsv", "html", "ndjson" join here.
  return errorf("unsupported target format: {}", target);
}

Status convertData(const std::string& input, const std::string& output, const std::string& ext, const std::string& target) {
  auto content = files::readWholeFile(input);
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
  // tabular and line sources: "csv", "tsv" (convertTabularData), "ndjson", "jsonl" (convertNDJSON),
  // "xml" (convertXML) and "sql" (convertSQL) join here.
  return errorf("unsupported data source format: {}", ext);
}

}  // namespace converter

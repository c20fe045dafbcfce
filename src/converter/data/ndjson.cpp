/*
 * Turns newline-delimited JSON into one list for the writer, reading every line before the target
 * is checked and keeping the values in a Document that lives as long as the conversion.
 */
#include "converter/data/ndjson.h"

#include "converter/value/json_reader.h"
#include "text/white_space.h"

namespace converter {

std::vector<Value> readNDJSON(Document& doc, std::string_view content) {
  std::vector<Value> values;
  content = text::trimSpace(content);
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = text::trimSpace(content.substr(0, nl));
    // The last line has no newline, and npos + 1 wraps to 0, which would hand the same text back
    // and loop forever.
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.empty()) continue;
    auto value = parseJSON(doc, line);
    if (value) values.push_back(*value);
  }
  return values;
}

Status convertNDJSON(const DataReader& from, DataInput& in, const DataWriter* to) {
  Document doc;
  std::vector<Value> values = readNDJSON(doc, in.content);
  if (!to) return refusedTarget(from, in.target);
  return to->value(values.empty() && !to->emptyList ? Value::absent() : doc.list(values), in.output, in.source());
}

}  // namespace converter

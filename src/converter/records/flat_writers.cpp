/*
 * Turns one generic value into CSV, TSV, HTML or NDJSON text. The delimited outputs and NDJSON
 * take their rows from toRowsOfMaps, and only the delimited ones then flatten nested values. HTML
 * takes the whole value, so a bare number shows up there but gives no row elsewhere.
 */
#include "converter/records/flat_writers.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/value/json_writer.h"
#include "converter/records/flatten.h"
#include "converter/records/records.h"
#include "converter/records/record_writers.h"
#include "text/xml_text.h"

#include <algorithm>

namespace converter {

namespace {

Status writeDataDelimited(const Value& v, const std::string& path, char delimiter) {
  std::vector<Value> rows = toRowsOfMaps(v);
  if (rows.empty()) return files::writeWholeFile(path, "");
  // Owns the flattened names and members that the records refer to, so it has to outlive the
  // writing.
  Document doc;
  FlatRows flat = flattenRows(doc, rows);
  ObjectRecords records(flat.rows, std::move(flat.header));
  return writeDelimited(records, path, delimiter);
}

Status writeWrappedJSON(const Value& v, const std::string& path, std::string_view before, std::string_view after) {
  auto json = toJSON(v);
  // Returning here leaves the output file untouched.
  if (!json) return std::move(json).error();
  std::string out;
  out.reserve(before.size() + json->size() + after.size());
  out.append(before);
  appendEscapedHTML(out, *json);  // the JSON text writes "<", ">" and "&" as themselves
  out.append(after);
  return files::writeWholeFile(path, out);
}

}  // namespace

// Only the top level is looked at: [1, {"a": 1}, [{"b": 2}]] gives one row, as the inner list is
// dropped whole.
std::vector<Value> toRowsOfMaps(const Value& v) {
  std::vector<Value> rows;
  if (v.kind() == Value::Kind::Object) {
    rows.push_back(v);
  } else if (v.kind() == Value::Kind::List) {
    for (const Value& item : v.items())
      if (item.kind() == Value::Kind::Object) rows.push_back(item);
  }
  return rows;
}

Status writeDataAsCSV(const Value& v, const std::string& path) { return writeDataDelimited(v, path, ','); }
Status writeDataAsTSV(const Value& v, const std::string& path) { return writeDataDelimited(v, path, '\t'); }

Status writeDataAsHTML(const Value& v, const std::string& path) {
  return writeWrappedJSON(v, path, "<html><head><meta charset=\"utf-8\"></head><body><pre>", "</pre></body></html>");
}

Status writeDataAsNDJSON(const Value& v, const std::string& path) {
  std::string out;
  for (const Value& row : toRowsOfMaps(v)) {
    // A row that JSON cannot hold ends the call before the file is written, so earlier rows are
    // not written either.
    QV_TRY(appendCompactJSON(out, row));
    out += '\n';
  }
  return files::writeWholeFile(path, out);
}

}  // namespace converter

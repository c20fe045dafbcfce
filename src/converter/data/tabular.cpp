#include "converter/data/tabular.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/data/csv_reader.h"
#include "converter/data/delimited.h"
#include "converter/value/json_writer.h"
#include "converter/value/toml_writer.h"
#include "converter/value/yaml_writer.h"
#include "converter/data/xml_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>

namespace converter {

namespace {

// A plain identifier: an ASCII letter or "_", then ASCII letters, digits and "_".
bool isPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The distinct header names with the column each takes its value from (the
// rightmost of equal names), in header order or in ascending byte order.
struct Key {
  std::string_view name;
  size_t column;
};

std::vector<Key> keysInHeaderOrder(std::span<const std::string_view> header) {
  std::vector<Key> keys;
  std::map<std::string_view, size_t> seen;
  for (size_t i = 0; i < header.size(); ++i) {
    auto [it, fresh] = seen.emplace(header[i], keys.size());
    if (fresh) keys.push_back({header[i], i});
    else keys[it->second].column = i;
  }
  return keys;
}

// An output file (0644) filled through a buffer written out in large
// pieces, for outputs that are too big to build in memory first.
class ChunkedFile {
 public:
  static Expected<ChunkedFile> create(const std::string& path) {
    auto file = files::OutputFile::create(path, 0644);
    if (!file) return std::move(file).error();
    return ChunkedFile(std::move(*file));
  }

  std::string& buffer() { return buf_; }
  // Writes the buffer out once it holds a large piece.
  Status maybeFlush() { return buf_.size() >= kChunk ? flush() : Status(); }
  Status close() {
    QV_TRY(flush());
    return file_.commit();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  explicit ChunkedFile(files::OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + (1 << 16)); }
  Status flush() {
    Status s = file_.write(buf_);
    buf_.clear();
    return s;
  }
  files::OutputFile file_;
  std::string buf_;
};

// The list of row objects as indented JSON, exactly as writeJSON lays it out,
// written straight from the table: no value tree is built for the records.
Status writeRowsJSON(const Table& table, const std::string& path) {
  if (table.size() == 0) return files::writeWholeFile(path, "null");
  std::vector<Key> keys = keysInHeaderOrder(table.header());
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
  std::vector<std::string> prefixes;  // "    \"key\": " with the separator before it
  for (size_t k = 0; k < keys.size(); ++k) {
    std::string p = k ? ",\n    " : "\n    ";
    appendJSONString(p, keys[k].name);
    p += ": ";
    prefixes.push_back(std::move(p));
  }
  auto file = ChunkedFile::create(path);
  if (!file) return std::move(file).error();
  std::string& out = file->buffer();
  out += "[\n";
  for (size_t r = 0; r < table.size(); ++r) {
    auto rec = table.record(r);
    out += r ? ",\n  {" : "  {";
    for (size_t k = 0; k < keys.size(); ++k) {
      out += prefixes[k];
      appendJSONString(out, rec[keys[k].column]);
    }
    out += keys.empty() ? "}" : "\n  }";
    QV_TRY(file->maybeFlush());
  }
  out += "\n]";
  return file->close();
}

}  // namespace

std::vector<Value> rowObjects(Document& doc, const Table& table) {
  std::vector<Key> keys = keysInHeaderOrder(table.header());
  std::vector<Value> rows;
  rows.reserve(table.size());
  for (size_t r = 0; r < table.size(); ++r) {
    auto rec = table.record(r);
    Member* members = doc.arena.allocateArray<Member>(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) members[k] = {keys[k].name, Value::stringRef(rec[keys[k].column])};
    rows.push_back(Value::objectRef({members, keys.size()}));
  }
  return rows;
}

Status writeDelimited(const Table& table, const std::string& path, char delimiter) {
  auto writer = files::StreamWriter::create(path, 4096);
  if (!writer) return std::move(writer).error();
  DelimitedLines lines(delimiter);
  QV_TRY(writer->write(lines.line(table.header())));
  for (size_t r = 0; r < table.size(); ++r) QV_TRY(writer->write(lines.line(table.record(r))));
  return writer->close();
}

Status writeHTMLTable(const Table& table, const std::string& path) {
  std::string out = "<table>\n<thead>\n<tr>";
  for (auto name : table.header()) {
    out += "<th>";
    appendEscapedHTML(out, name);
    out += "</th>";
  }
  out += "</tr>\n</thead>\n<tbody>\n";
  for (size_t r = 0; r < table.size(); ++r) {
    out += "<tr>";
    for (auto field : table.record(r)) {
      out += "<td>";
      appendEscapedHTML(out, field);
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>";
  return files::writeWholeFile(path, out);
}

Status writeSQLInserts(const Table& table, const std::string& path, std::string_view tableName) {
  std::string columns;
  for (size_t i = 0; i < table.columns(); ++i) {
    std::string_view name = table.header()[i];
    if (i) columns += ", ";
    if (isPlainIdentifier(name)) {
      columns.append(name);
      continue;
    }
    columns += '"';
    for (char c : name) {
      if (c == '"') columns += '"';
      columns += c;
    }
    columns += '"';
  }
  std::string out;
  for (size_t r = 0; r < table.size(); ++r) {
    out += "INSERT INTO ";
    out.append(tableName);
    out += " (";
    out += columns;
    out += ") VALUES (";
    auto rec = table.record(r);
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i) out += ", ";
      out += '\'';
      for (char c : rec[i]) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
    }
    out += ");\n";
  }
  return files::writeWholeFile(path, out);
}

Status writeXMLFromRows(std::span<const Value> rows, const std::string& path) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n";
  std::map<std::string_view, std::string> names;  // key -> element name, made once per key
  for (const Value& row : rows) {
    out += "  <row>\n";
    if (row.kind() == Value::Kind::Object) {
      for (const Member& m : row.members()) {
        auto it = names.find(m.key);
        if (it == names.end()) it = names.emplace(m.key, validXMLName(m.key)).first;
        out += "    <";
        out += it->second;
        out += '>';
        if (m.value.kind() == Value::Kind::String) appendEscapedHTML(out, m.value.asString());
        else appendEscapedHTML(out, defaultText(m.value));
        out += "</";
        out += it->second;
        out += ">\n";
      }
    }
    out += "  </row>\n";
  }
  out += "</data>";
  return files::writeWholeFile(path, out);
}

Status writeNDJSON(std::span<const Value> rows, const std::string& path) {
  std::string out;
  for (const Value& row : rows) {
    QV_TRY(appendCompactJSON(out, row));
    out += '\n';
  }
  return files::writeWholeFile(path, out);
}

Status convertTabularData(std::string_view content, const std::string& output, const std::string& ext,
                          const std::string& target) {
  static constexpr std::array<std::string_view, 10> kTargets = {"csv", "tsv", "json", "yaml", "yml", "toml",
                                                               "xml", "html", "sql", "ndjson"};
  auto table = readCSV(content, ext == "tsv" ? '\t' : ',');
  if (!table) return wrapError(fmt::format("parsing {}", ext), std::move(table).error());
  if (!table->hasHeader()) return errorf("empty {} file", ext);
  if (std::find(kTargets.begin(), kTargets.end(), target) == kTargets.end())
    return errorf("unsupported target format for tabular data: {}", target);

  if (target == "csv") return writeDelimited(*table, output, ',');
  if (target == "tsv") return writeDelimited(*table, output, '\t');
  if (target == "html") return writeHTMLTable(*table, output);
  if (target == "sql") return writeSQLInserts(*table, output, "data");
  if (target == "json") return writeRowsJSON(*table, output);

  Document doc;
  std::vector<Value> rows = rowObjects(doc, *table);
  if (target == "xml") return writeXMLFromRows(rows, output);
  if (target == "ndjson") return writeNDJSON(rows, output);
  if (target == "toml") {
    // Without data records the member is absent, and left out.
    Member data[] = {{"data", rows.empty() ? Value::absent() : doc.list(rows)}};
    return writeTOML(doc.object(data), output);
  }
  return writeYAML(doc.list(rows), output);  // no records: []
}

}  // namespace converter

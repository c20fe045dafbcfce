#include "converter/data/tabular.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/data/csv_reader.h"
#include "converter/data/delimited.h"
#include "converter/value/json_writer.h"
#include "converter/value/text_output.h"
#include "converter/value/toml_writer.h"
#include "converter/value/yaml_writer.h"
#include "converter/data/key_value_writers.h"
#include "converter/data/xlsx_rows.h"
#include "converter/data/xml_names.h"
#include "text/xml_text.h"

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

// A field inside a JSON row: a string, null for an absent value, else its compact JSON.
Status appendRowField(std::string& out, const Value& v) {
  if (v.kind() == Value::Kind::String) {
    appendJSONString(out, v.asString());
    return {};
  }
  if (v.isAbsent()) {
    out += "null";
    return {};
  }
  return appendCompactJSON(out, v);
}

}  // namespace

Status writeRowsJSON(Records& records, const std::string& path) {
  if (records.size() == 0) return files::writeWholeFile(path, "null");
  std::vector<RecordKey> keys = recordKeys(records.header());
  std::sort(keys.begin(), keys.end(), [](const RecordKey& a, const RecordKey& b) { return a.name < b.name; });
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
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    out += r ? ",\n  {" : "  {";
    for (size_t k = 0; k < keys.size(); ++k) {
      out += prefixes[k];
      QV_TRY(appendRowField(out, rec[keys[k].column]));
    }
    out += keys.empty() ? "}" : "\n  }";
    QV_TRY(file->maybeFlush());
  }
  out += "\n]";
  return file->close();
}

std::vector<Value> rowObjects(Document& doc, Records& records) {
  std::vector<RecordKey> keys = recordKeys(records.header());
  std::vector<Value> rows;
  rows.reserve(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    Member* members = doc.arena.allocateArray<Member>(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) new (&members[k]) Member{keys[k].name, rec[keys[k].column]};
    rows.push_back(Value::objectRef({members, keys.size()}));
  }
  return rows;
}

Status writeDelimited(Records& records, const std::string& path, char delimiter) {
  auto writer = files::StreamWriter::create(path, 4096);
  if (!writer) return std::move(writer).error();
  DelimitedLines lines(delimiter);
  QV_TRY(writer->write(lines.line(records.header())));
  const size_t columns = records.header().size();
  std::vector<std::string_view> fields(columns);
  std::vector<std::string> scratch(columns);
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    for (size_t i = 0; i < columns; ++i) fields[i] = fieldText(rec[i], scratch[i]);
    QV_TRY(writer->write(lines.line(fields)));
  }
  return writer->close();
}

Status writeHTMLTable(Records& records, const std::string& path, HTMLFrame frame) {
  OutputText out;
  std::string& head = out.text();
  head += frame == HTMLFrame::Page ? "<html><body>\n<table border=\"1\">\n<thead>\n<tr>" : "<table>\n<thead>\n<tr>";
  for (auto name : records.header()) {
    head += "<th>";
    appendEscapedHTML(head, name);
    head += "</th>";
  }
  head += "</tr>\n</thead>\n<tbody>\n";
  std::string scratch;
  for (size_t r = 0; r < records.size(); ++r) {
    std::string& text = out.text();
    text += "<tr>";
    for (const Value& field : records.record(r)) {
      text += "<td>";
      appendEscapedHTML(text, fieldText(field, scratch));
      text += "</td>";
    }
    text += "</tr>\n";
    out.spillIfFull();
  }
  out.text() += frame == HTMLFrame::Page ? "</tbody>\n</table>\n</body></html>" : "</tbody>\n</table>";
  return out.writeTo(path);
}

Status writeSQLInserts(Records& records, const std::string& path, std::string_view tableName) {
  std::string columns;
  for (size_t i = 0; i < records.header().size(); ++i) {
    std::string_view name = records.header()[i];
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
  OutputText out;
  std::string scratch;
  for (size_t r = 0; r < records.size(); ++r) {
    std::string& text = out.text();
    text += "INSERT INTO ";
    text.append(tableName);
    text += " (";
    text += columns;
    text += ") VALUES (";
    auto rec = records.record(r);
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i) text += ", ";
      if (rec[i].isAbsent()) {
        text += "NULL";
        continue;
      }
      text += '\'';
      for (char c : fieldText(rec[i], scratch)) {
        if (c == '\'') text += '\'';
        text += c;
      }
      text += '\'';
    }
    text += ");\n";
    out.spillIfFull();
  }
  return out.writeTo(path);
}

Status writeXMLRows(Records& records, const std::string& path, XMLRows form) {
  std::vector<RecordKey> keys;
  if (form.everyColumn) {
    for (size_t i = 0; i < records.header().size(); ++i) keys.push_back({records.header()[i], i});
  } else {
    keys = recordKeys(records.header());
  }
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const RecordKey& k : keys) names.push_back(validXMLName(k.name));
  OutputText out;
  std::string& head = out.text();
  head += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  head.append(form.root);
  head += ">\n";
  std::string scratch;
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    std::string& text = out.text();
    text += "  <row>\n";
    for (size_t k = 0; k < keys.size(); ++k) {
      text += "    <";
      text += names[k];
      text += '>';
      text::appendXMLText(text, fieldText(rec[keys[k].column], scratch));
      text += "</";
      text += names[k];
      text += ">\n";
    }
    text += "  </row>\n";
    out.spillIfFull();
  }
  std::string& tail = out.text();
  tail += "</";
  tail.append(form.root);
  tail += '>';
  return out.writeTo(path);
}

Status writeRowsNDJSON(Records& records, const std::string& path) {
  std::vector<RecordKey> keys = recordKeys(records.header());
  std::sort(keys.begin(), keys.end(), [](const RecordKey& a, const RecordKey& b) { return a.name < b.name; });
  OutputText out;
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    std::string& text = out.text();
    text += '{';
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k) text += ',';
      appendJSONString(text, keys[k].name);
      text += ':';
      QV_TRY(appendRowField(text, rec[keys[k].column]));
    }
    text += "}\n";
    out.spillIfFull();
  }
  return out.writeTo(path);
}

Status convertTabularData(std::string_view content, const std::string& output, const std::string& ext,
                          const std::string& target, std::string_view name) {
  static constexpr std::array<std::string_view, 14> kTargets = {
      "csv", "tsv", "json", "yaml", "yml", "toml", "xml", "html", "sql", "ndjson", "xlsx", "ini", "env", "properties"};
  auto table = readCSV(content, ext == "tsv" ? '\t' : ',');
  if (!table) return wrapError(fmt::format("parsing {}", ext), std::move(table).error());
  if (!table->hasHeader()) return errorf("empty {} file", ext);
  if (std::find(kTargets.begin(), kTargets.end(), target) == kTargets.end())
    return errorf("unsupported target format for tabular data: {}", target);

  TableRecords records(*table);
  if (target == "csv") return writeDelimited(records, output, ',');
  if (target == "tsv") return writeDelimited(records, output, '\t');
  if (target == "html") return writeHTMLTable(records, output);
  if (target == "sql") return writeSQLInserts(records, output, "data");
  if (target == "json") return writeRowsJSON(records, output);
  if (target == "xml") return writeXMLRows(records, output);
  if (target == "ndjson") return writeRowsNDJSON(records, output);
  if (target == "xlsx") return writeRowsXLSX(records, output, name, CellTypes::NumbersFromText);

  Document doc;
  std::vector<Value> rows = rowObjects(doc, records);
  if (target == "ini" || target == "env" || target == "properties") return writeKeyValue(doc.list(rows), output, target);
  if (target == "toml") {
    // Without data records the member is absent, and left out.
    Member data[] = {{"data", rows.empty() ? Value::absent() : doc.list(rows)}};
    return writeTOML(doc.object(data), output);
  }
  return writeYAML(doc.list(rows), output);  // no records: []
}

}  // namespace converter

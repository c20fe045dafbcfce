#include "converter/data/tabular.h"

#include "base/files.h"
#include "base/html.h"
#include "base/output_file.h"
#include "base/parallel.h"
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
#include <mutex>
#include <optional>

namespace converter {

namespace {

// A plain identifier: an ASCII letter or "_", then ASCII letters, digits and
// "_", and not a keyword of SQL (SQLite's and the standard's reserved
// words), which a reader would not take for a name.
bool isPlainIdentifier(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYZE", "AND", "ANY", "AS", "ASC", "ATTACH",
      "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BOTH", "BY", "CASCADE", "CASE", "CAST", "CHECK", "COLLATE",
      "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME",
      "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC",
      "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE",
      "EXISTS", "EXPLAIN", "FAIL", "FALSE", "FETCH", "FILTER", "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FROM",
      "FULL", "GENERATED", "GLOB", "GRANT", "GROUP", "GROUPS", "HAVING", "IF", "IGNORE", "IMMEDIATE", "IN", "INDEX",
      "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY",
      "LAST", "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "MATCH", "MATERIALIZED", "NATURAL", "NO", "NOT",
      "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OTHERS", "OUTER", "OVER",
      "PARTITION", "PLAN", "PRAGMA", "PRECEDING", "PRIMARY", "QUERY", "RAISE", "RANGE", "RECURSIVE", "REFERENCES",
      "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RETURNING", "REVOKE", "RIGHT", "ROLLBACK",
      "ROW", "ROWS", "SAVEPOINT", "SELECT", "SESSION_USER", "SET", "SOME", "TABLE", "TEMP", "TEMPORARY", "THEN",
      "TIES", "TO", "TRAILING", "TRANSACTION", "TRIGGER", "TRUE", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE", "USER",
      "USING", "VACUUM", "VALUES", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT"};
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); })) return false;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return !std::binary_search(std::begin(kKeywords), std::end(kKeywords), std::string_view(upper));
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

// Each record as an element of the indented JSON row list, under the
// sorted keys of the header.
class RowsJSONLayout {
 public:
  explicit RowsJSONLayout(std::span<const std::string_view> header) : keys_(recordKeys(header)) {
    std::sort(keys_.begin(), keys_.end(), [](const RecordKey& a, const RecordKey& b) { return a.name < b.name; });
    for (size_t k = 0; k < keys_.size(); ++k) {
      std::string p = k ? ",\n    " : "\n    ";  // "    \"key\": " with the separator before it
      appendJSONString(p, keys_[k].name);
      p += ": ";
      prefixes_.push_back(std::move(p));
    }
  }
  // Appends one element, after the separator unless it is the list's first.
  Status append(std::string& out, std::span<const Value> rec, bool first) const {
    out += first ? "  {" : ",\n  {";
    for (size_t k = 0; k < keys_.size(); ++k) {
      out += prefixes_[k];
      QV_TRY(appendRowField(out, rec[keys_[k].column]));
    }
    out += keys_.empty() ? "}" : "\n  }";
    return {};
  }

 private:
  std::vector<RecordKey> keys_;
  std::vector<std::string> prefixes_;
};

// Each record as one compact JSON object and a line feed, keys in ascending byte order.
class RowsNDJSONLayout {
 public:
  explicit RowsNDJSONLayout(std::span<const std::string_view> header) : keys_(recordKeys(header)) {
    std::sort(keys_.begin(), keys_.end(), [](const RecordKey& a, const RecordKey& b) { return a.name < b.name; });
  }
  Status append(std::string& out, std::span<const Value> rec) const {
    out += '{';
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (k) out += ',';
      appendJSONString(out, keys_[k].name);
      out += ':';
      QV_TRY(appendRowField(out, rec[keys_[k].column]));
    }
    out += "}\n";
    return {};
  }

 private:
  std::vector<RecordKey> keys_;
};

// Each record as a delimited line.
class DelimitedLayout {
 public:
  DelimitedLayout(char delimiter, size_t columns) : lines_(delimiter), fields_(columns), scratch_(columns) {}
  std::string_view header(std::span<const std::string_view> names) { return lines_.line(names); }
  // The line of `rec`, valid until the next call.
  std::string_view line(std::span<const Value> rec) {
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i] = fieldText(rec[i], scratch_[i]);
    return lines_.line(fields_);
  }

 private:
  DelimitedLines lines_;
  std::vector<std::string_view> fields_;
  std::vector<std::string> scratch_;
};

// Inputs of this size and more are read and written in pieces.
constexpr size_t kPiecesFrom = size_t{8} << 20;
constexpr size_t kPieceBytes = size_t{1} << 19;

// A large input cut where records begin, with its first piece (which holds
// the header) read.
struct CSVInPieces {
  std::string ext;
  char delimiter;
  std::vector<CSVPiece> pieces;
  Table first;

  // The records of piece `i` (after the first) under the header, in the
  // memory of `reuse`; an error in the serial reader's words.
  Expected<Table> read(size_t i, Table reuse = {}) const {
    Expected<Table> table = readCSVPiece(pieces[i], delimiter, first.header(), std::move(reuse));
    if (!table) return wrapError(fmt::format("parsing {}", ext), std::move(table).error().orKind(ErrorKind::kBadInput));
    return table;
  }
};

// Nothing (nullopt) where the serial path takes the content: it makes one
// piece, or holds no record. An error where the first piece does not read.
std::optional<Expected<CSVInPieces>> cutCSV(std::string_view content, const std::string& ext) {
  const char delimiter = ext == "tsv" ? '\t' : ',';
  std::vector<CSVPiece> pieces = splitCSV(content, delimiter, kPieceBytes);
  if (pieces.size() < 2) return std::nullopt;
  auto first = readCSV(pieces[0].text, delimiter);
  if (!first) return Expected<CSVInPieces>(wrapError(fmt::format("parsing {}", ext), std::move(first).error().orKind(ErrorKind::kBadInput)));
  if (!first->hasHeader()) return std::nullopt;
  return Expected<CSVInPieces>(CSVInPieces{ext, delimiter, std::move(pieces), std::move(*first)});
}

// A large input to CSV, TSV, JSON or NDJSON: the content is split where
// records begin, the pieces are read and laid out on several threads and
// handed to the file in order, so the bytes (and the first error) are those
// of the serial path. Nothing (nullopt) where the content makes one piece
// or no header, which the serial path takes.
std::optional<Status> convertInPieces(std::string_view content, const std::string& output, const std::string& ext,
                                      const std::string& target) {
  std::optional<Expected<CSVInPieces>> cut = cutCSV(content, ext);
  if (!cut) return std::nullopt;
  if (!*cut) return std::move(*cut).error();
  const CSVInPieces& in = **cut;
  const std::span<const std::string_view> header = in.first.header();
  const bool json = target == "json", ndjson = target == "ndjson";
  const char outDelimiter = target == "tsv" ? '\t' : ',';

  auto file = files::OutputFile::create(output, json || ndjson ? 0644 : 0666);
  if (!file) return std::move(file).error();
  if (json) {
    QV_TRY(file->write("[\n"));
  } else if (!ndjson) {
    DelimitedLayout layout(outDelimiter, header.size());
    QV_TRY(file->write(layout.header(header)));
  }

  struct Piece {
    std::string text;
    Table table;
    size_t records = 0;
    Status status;
  };
  // Pieces whose text is written are handed back here and refilled, so the
  // memory of their tables and texts is reused rather than faulted in anew.
  std::mutex spareLock;
  std::vector<Piece> spare;
  const RowsJSONLayout jsonLayout(header);
  const RowsNDJSONLayout ndjsonLayout(header);
  size_t written = 0;
  Status failed;
  const unsigned workers = parallel::availableWorkers();
  parallel::forEachInOrder<Piece>(
      in.pieces.size(), workers, workers + 1,
      [&](size_t i) {
        Piece piece;
        {
          std::lock_guard<std::mutex> guard(spareLock);
          if (!spare.empty()) {
            piece = std::move(spare.back());
            spare.pop_back();
          }
        }
        piece.text.clear();
        piece.records = 0;
        piece.status = {};
        if (i > 0) {
          Expected<Table> table = in.read(i, std::move(piece.table));
          if (!table) {
            piece.status = std::move(table).error();
            return piece;
          }
          piece.table = std::move(*table);
        }
        TableRecords records(i == 0 ? in.first : piece.table);
        piece.records = records.size();
        DelimitedLayout layout(outDelimiter, header.size());
        for (size_t r = 0; r < records.size() && piece.status; ++r) {
          // Every element gets its separator here; the file's first one loses it.
          if (json) piece.status = jsonLayout.append(piece.text, records.record(r), false);
          else if (ndjson) piece.status = ndjsonLayout.append(piece.text, records.record(r));
          else piece.text += layout.line(records.record(r));
        }
        return piece;
      },
      [&](size_t, Piece& piece) {
        if (!piece.status) {
          failed = std::move(piece.status);
          return false;
        }
        std::string_view text = piece.text;
        if (json && written == 0 && piece.records > 0) text.remove_prefix(2);  // the first element's ",\n"
        written += piece.records;
        failed = file->write(text);
        std::lock_guard<std::mutex> guard(spareLock);
        spare.push_back(std::move(piece));
        return bool(failed);
      });
  if (!failed) return failed;
  if (json && written == 0) {
    file->discard();
    return files::writeWholeFile(output, "null");
  }
  if (json) QV_TRY(file->write("\n]"));
  return file->commit();
}

// A large input to XLSX: the pieces are read on several threads and their
// rows written in order, so memory holds a few pieces' records, never the
// whole table. Nothing (nullopt) where the serial path takes the content.
std::optional<Status> convertInPiecesToXLSX(std::string_view content, const std::string& output, const std::string& ext,
                                            std::string_view name) {
  std::optional<Expected<CSVInPieces>> cut = cutCSV(content, ext);
  if (!cut) return std::nullopt;
  if (!*cut) return std::move(*cut).error();
  const CSVInPieces& in = **cut;
  const std::span<const std::string_view> header = in.first.header();
  auto book = workbook::XlsxWriter::create(output);
  if (!book) return std::move(book).error();
  workbook::SheetNames names;
  QV_TRY(addHeaderRow(*book, names.add(name), header));
  struct Piece {
    Table table;
    Status status;
  };
  Status failed;
  const unsigned workers = parallel::availableWorkers();
  parallel::forEachInOrder<Piece>(
      in.pieces.size(), workers, workers + 1,
      [&](size_t i) {
        Piece piece;
        if (i == 0) return piece;
        Expected<Table> table = in.read(i);
        if (!table) piece.status = std::move(table).error();
        else piece.table = std::move(*table);
        return piece;
      },
      [&](size_t i, Piece& piece) {
        if (!piece.status) {
          failed = std::move(piece.status);
          return false;
        }
        TableRecords records(i == 0 ? in.first : piece.table);
        failed = addRecordRows(*book, records, CellTypes::NumbersFromText);
        return bool(failed);
      });
  if (!failed) return failed;
  return book->close();
}

}  // namespace

Status writeRowsJSON(Records& records, const std::string& path) {
  if (records.size() == 0) return files::writeWholeFile(path, "null");
  const RowsJSONLayout layout(records.header());
  auto file = ChunkedFile::create(path);
  if (!file) return std::move(file).error();
  std::string& out = file->buffer();
  out += "[\n";
  for (size_t r = 0; r < records.size(); ++r) {
    QV_TRY(layout.append(out, records.record(r), r == 0));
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
  DelimitedLayout layout(delimiter, records.header().size());
  QV_TRY(writer->write(layout.header(records.header())));
  for (size_t r = 0; r < records.size(); ++r) QV_TRY(writer->write(layout.line(records.record(r))));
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
  const RowsNDJSONLayout layout(records.header());
  OutputText out;
  for (size_t r = 0; r < records.size(); ++r) {
    QV_TRY(layout.append(out.text(), records.record(r)));
    out.spillIfFull();
  }
  return out.writeTo(path);
}

Status convertTabularData(std::string_view content, const std::string& output, const std::string& ext,
                          const std::string& target, std::string_view name) {
  static constexpr std::array<std::string_view, 14> kTargets = {
      "csv", "tsv", "json", "yaml", "yml", "toml", "xml", "html", "sql", "ndjson", "xlsx", "ini", "env", "properties"};
  if (content.size() >= kPiecesFrom && (target == "csv" || target == "tsv" || target == "json" || target == "ndjson")) {
    if (std::optional<Status> done = convertInPieces(content, output, ext, target)) return std::move(*done);
  }
  if (content.size() >= kPiecesFrom && target == "xlsx") {
    if (std::optional<Status> done = convertInPiecesToXLSX(content, output, ext, name)) return std::move(*done);
  }
  auto table = readCSV(content, ext == "tsv" ? '\t' : ',');
  if (!table) return wrapError(fmt::format("parsing {}", ext), std::move(table).error().orKind(ErrorKind::kBadInput));
  if (!table->hasHeader()) return errorf("empty {} file", ext);
  if (std::find(kTargets.begin(), kTargets.end(), target) == kTargets.end())
    return kindError(ErrorKind::kUnsupported, "unsupported target format for tabular data: {}", target);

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

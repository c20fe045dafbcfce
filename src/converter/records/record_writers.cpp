/*
 * Turns a Records view into JSON, NDJSON, delimited text, HTML, SQL or XML, laying out the rows
 * one at a time in index order. writeRowsJSON and writeDelimited create their own output and have
 * to close it after the last row; the other file writers give writeTextFile a callback that
 * appends to an OutputText, which is offered for spilling after each row. Once that text has
 * failed, the append functions stop early and return success, leaving the error to whoever
 * finishes it. Outputs made of row objects choose columns through recordKeys, so a repeated header
 * name yields one key, while the delimited, HTML and SQL outputs keep every column.
 */
#include "converter/records/record_writers.h"

#include "base/files.h"
#include "base/html.h"
#include "base/output_file.h"
#include "converter/records/row_layouts.h"
#include "converter/records/xml_names.h"
#include "converter/value/text_output.h"
#include "text/xml_text.h"

#include <algorithm>
#include <cmath>

namespace converter {

namespace {

// A plain identifier: an ASCII letter or "_", then ASCII letters, digits and
// "_", and not a keyword of SQL (SQLite's and the standard's reserved
// words), which a reader would not take for a name.
bool isPlainIdentifier(std::string_view name) {
  // Must stay upper case and in ascending byte order, because the binary search below relies on
  // both; a word put in the wrong place may not be found.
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
  // Keeps name[0] in range below; an empty column name is then written as a pair of double quotes.
  if (name.empty()) return false;
  // Compares byte ranges directly, so the locale has no say and the bytes of non-ASCII UTF-8
  // letters fail, which gets such names quoted.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); })) return false;
  // The list is upper case, so order, Order and ORDER all have to match the same entry.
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

  // The reference stays good across flushes, since a flush clears the string and does not replace
  // it. Moving the ChunkedFile would break it.
  std::string& buffer() { return buf_; }
  // Writes the buffer out once it holds a large piece.
  Status maybeFlush() { return buf_.size() >= kChunk ? flush() : Status(); }
  // The last piece is still in the buffer at this point, so it is written first; if that write
  // fails, the commit is not reached.
  Status close() {
    QV_TRY(flush());
    return file_.commit();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  // Before a row is added the buffer holds less than 1 MiB, so with 64 KiB to spare a row of up to
  // that size fits without a reallocation.
  explicit ChunkedFile(files::OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + (1 << 16)); }
  // Empties the buffer even when the write fails, so a caller must stop on the error: the text is
  // gone and cannot be tried again.
  Status flush() {
    Status s = file_.write(buf_);
    buf_.clear();
    return s;
  }
  files::OutputFile file_;
  std::string buf_;
};

}  // namespace

Status writeRowsJSON(Records& records, const std::string& path) {
  // Without this case the code below would write brackets around nothing.
  if (records.size() == 0) return files::writeWholeFile(path, "null\n");
  const RowsJSONLayout layout(records.header());
  auto file = ChunkedFile::create(path);
  if (!file) return std::move(file).error();
  std::string& out = file->buffer();
  out += "[\n";
  for (size_t r = 0; r < records.size(); ++r) {
    QV_TRY(layout.append(out, records.record(r), r == 0));
    // Checked between whole rows, so the buffer can pass 1 MiB by as much as one row's text.
    QV_TRY(file->maybeFlush());
  }
  // The layout puts separators before elements, not after them, so the last element's line is
  // still open here.
  out += "\n]\n";
  return file->close();
}

// The members live in the arena of `doc` and the returned objects refer to them, so the rows are
// usable only while `doc` is. A header of a, b, a gives each row two members: a from column 2,
// then b from column 1.
std::vector<Value> rowObjects(Document& doc, Records& records) {
  std::vector<RecordKey> keys = recordKeys(records.header());
  std::vector<Value> rows;
  rows.reserve(records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    Member* members = doc.arena.allocateArray<Member>(keys.size());
    // Copies each Value out of `rec`, whose storage the next call of record() may reuse.
    for (size_t k = 0; k < keys.size(); ++k) new (&members[k]) Member{keys[k].name, rec[keys[k].column]};
    rows.push_back(Value::objectRef({members, keys.size()}));
  }
  return rows;
}

// The layout reuses its storage, so each line is handed to the writer before the next is asked
// for. The header line is written even when there are no records.
Status writeDelimited(Records& records, const std::string& path, char delimiter) {
  auto writer = files::StreamWriter::create(path, 4096);
  if (!writer) return std::move(writer).error();
  DelimitedLayout layout(delimiter, records.header().size());
  QV_TRY(writer->write(layout.header(records.header())));
  for (size_t r = 0; r < records.size(); ++r) QV_TRY(writer->write(layout.line(records.record(r))));
  return writer->close();
}

// Leaves no line feed after the closing tag, so the caller decides what follows the table.
Status appendHTMLTable(OutputText& out, Records& records, bool border) {
  std::string& head = out.text();
  head += border ? "<table border=\"1\">\n<thead>\n<tr>" : "<table>\n<thead>\n<tr>";
  for (auto name : records.header()) {
    head += "<th>";
    appendEscapedHTML(head, name);
    head += "</th>";
  }
  head += "</tr>\n</thead>\n<tbody>\n";
  // Serves every field in turn: the view from fieldText may point into it, so each text is
  // appended before the next field is read.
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
    // Offered once per row, so that a long table can leave memory while it is still being laid
    // out.
    out.spillIfFull();
    if (out.failed()) return {};  // finishing reports the write error
  }
  out.text() += "</tbody>\n</table>";
  return {};
}

Status writeHTMLTable(Records& records, const std::string& path, HTMLFrame frame) {
  return writeTextFile(path, [&](OutputText& out) -> Status {
    if (frame == HTMLFrame::Page) out.text() += "<html><head><meta charset=\"utf-8\"></head><body>\n";
    QV_TRY(appendHTMLTable(out, records, frame == HTMLFrame::Page));
    // The table's text ends without a line feed, so the tail of the page begins with one.
    if (frame == HTMLFrame::Page) out.text() += "\n</body></html>";
    return {};
  });
}

// Builds the column list once and repeats it in each statement. `tableName` is appended as it
// stands, so any quoting it needs is the caller's part.
Status appendSQLInserts(OutputText& out, Records& records, std::string_view tableName) {
  std::string columns;
  for (size_t i = 0; i < records.header().size(); ++i) {
    std::string_view name = records.header()[i];
    if (i) columns += ", ";
    // A name such as id goes in bare, while order, being a keyword, is put in double quotes. A
    // double quote inside a name is doubled, so a"b becomes "a""b".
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
      const Value& field = rec[i];
      // Tested before the kinds, because an absent value would otherwise reach the string literal
      // at the end.
      if (field.isAbsent()) {
        text += "NULL";
        continue;
      }
      if (field.kind() == Value::Kind::Boolean) {
        text += field.asBool() ? "TRUE" : "FALSE";
        continue;
      }
      // NaN and the infinities have no bare form in standard SQL, so they fall through to the
      // quoted text. A string that looks like a number, such as 007, is quoted too and keeps its
      // zeros.
      const bool number = field.kind() == Value::Kind::Integer || field.kind() == Value::Kind::Unsigned ||
                          (field.kind() == Value::Kind::Number && std::isfinite(field.asNumber()));
      if (number) {
        text += fieldText(field, scratch);
        continue;
      }
      text += '\'';
      // Doubling a single quote keeps it from ending the literal: it's becomes 'it''s'. Lists and
      // objects also arrive here, in their default text form.
      for (char c : fieldText(rec[i], scratch)) {
        if (c == '\'') text += '\'';
        text += c;
      }
      text += '\'';
    }
    text += ");\n";
    out.spillIfFull();
    if (out.failed()) return {};  // finishing reports the write error
  }
  return {};
}

Status writeSQLInserts(Records& records, const std::string& path, std::string_view tableName) {
  return writeTextFile(path, [&](OutputText& out) { return appendSQLInserts(out, records, tableName); });
}

// Writes the rows without a declaration or root, so that several tables can share one document.
// Names are made valid once, before the rows, and from then on names[k] belongs to keys[k].
Status appendXMLRows(OutputText& out, Records& records, XMLRows form) {
  std::vector<RecordKey> keys;
  if (form.everyColumn) {
    // One key per column, even for repeated names: a header of a, b, a gives three elements in
    // each row, where recordKeys would give two.
    for (size_t i = 0; i < records.header().size(); ++i) keys.push_back({records.header()[i], i});
  } else {
    keys = recordKeys(records.header());
  }
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const RecordKey& k : keys) names.push_back(validXMLName(k.name));
  std::string scratch;
  for (size_t r = 0; r < records.size(); ++r) {
    auto rec = records.record(r);
    std::string& text = out.text();
    text.append(form.indent);
    text += "  <row>\n";
    for (size_t k = 0; k < keys.size(); ++k) {
      text.append(form.indent);
      text += "    <";
      text += names[k];
      text += '>';
      // An absent value is an empty element.
      const Value& field = rec[keys[k].column];
      if (!field.isAbsent()) text::appendXMLText(text, fieldText(field, scratch));
      text += "</";
      text += names[k];
      text += ">\n";
    }
    text.append(form.indent);
    text += "  </row>\n";
    out.spillIfFull();
    if (out.failed()) return {};  // finishing reports the write error
  }
  return {};
}

// The root's name goes into both tags as given, without passing through validXMLName, so it must
// already be a valid element name. The file ends right after the closing tag, with no line feed.
Status writeXMLRows(Records& records, const std::string& path, XMLRows form) {
  return writeTextFile(path, [&](OutputText& out) -> Status {
    std::string& head = out.text();
    head += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
    head.append(form.root);
    head += ">\n";
    QV_TRY(appendXMLRows(out, records, form));
    std::string& tail = out.text();
    tail += "</";
    tail.append(form.root);
    tail += '>';
    return {};
  });
}

Status writeRowsNDJSON(Records& records, const std::string& path) {
  // Built once outside the callback, so the keys are worked out from the header a single time and
  // not for each row.
  const RowsNDJSONLayout layout(records.header());
  return writeTextFile(path, [&](OutputText& out) -> Status {
    for (size_t r = 0; r < records.size(); ++r) {
      QV_TRY(layout.append(out.text(), records.record(r)));
      out.spillIfFull();
      if (out.failed()) return {};  // finishing reports the write error
    }
    return {};
  });
}
}  // namespace converter

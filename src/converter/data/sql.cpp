#include "converter/data/sql.h"

#include "base/files.h"
#include "converter/data/xlsx_rows.h"
#include "converter/records/records.h"
#include "converter/value/value.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace converter {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Walks the characters of a line as they upper-case (Unicode simple
// upper-casing): each character reads as the ASCII character it upper-cases
// to, or as "\x80" when it upper-cases to anything else (or is not UTF-8).
class UpperWalk {
 public:
  explicit UpperWalk(std::string_view line) : s_(line) {}
  bool done() const { return at_ >= s_.size(); }
  // The next character's upper-cased ASCII form; `end` is set past its bytes.
  char next(size_t* end) {
    const char32_t cp = text::decodeUtf8(s_, at_);
    *end = at_;
    const char32_t u = text::toUpper(cp);
    return u < 0x80 ? static_cast<char>(u) : '\x80';
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

// Where the parts of an insert line are: the bytes of the line between
// INSERT and the first VALUES (the head, naming the table and columns), and
// the byte after that VALUES (where the values text starts).
struct InsertLine {
  size_t headStart = 0, headEnd = 0, values = 0;
};

// The parts of `line` when its upper-cased form begins with INSERT and holds VALUES.
std::optional<InsertLine> insertLine(std::string_view line) {
  constexpr std::string_view kInsert = "INSERT", kValues = "VALUES";
  UpperWalk walk(line);
  size_t end = 0;
  for (char want : kInsert) {
    if (walk.done() || walk.next(&end) != want) return std::nullopt;
  }
  InsertLine parts;
  parts.headStart = end;
  // The last six characters seen and where each began, as rings (INSERT itself may not hold VALUES).
  char ring[6] = {};
  size_t starts[6] = {};
  size_t seen = 0;
  while (!walk.done()) {
    size_t start = end;
    starts[seen % 6] = start;
    ring[seen++ % 6] = walk.next(&end);
    if (seen < 6) continue;
    bool match = true;
    for (size_t k = 0; k < 6 && match; ++k) match = ring[(seen + k) % 6] == kValues[k];
    if (match) {
      parts.headEnd = starts[seen % 6];
      parts.values = end;
      return parts;
    }
  }
  return std::nullopt;
}

bool equalsUpper(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Reads a name at s[i]: a part in double quotes, backquotes or brackets
// loses one level of quoting (a doubled closing quote inside stands for
// one); a bare part runs to white space or one of `stops`. Parts joined
// by "." make one name.
std::string readName(std::string_view s, size_t& i, std::string_view stops) {
  std::string name;
  while (i < s.size()) {
    char open = s[i];
    char close = open == '"' ? '"' : open == '`' ? '`' : open == '[' ? ']' : 0;
    if (close) {
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
            name += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name += s[i++];
      }
    } else {
      while (i < s.size() && !isAsciiSpace(s[i]) && s[i] != '.' && stops.find(s[i]) == std::string_view::npos)
        name += s[i++];
    }
    if (i < s.size() && s[i] == '.') {
      name += '.';
      ++i;
      continue;
    }
    return name;
  }
  return name;
}

// The table and column names of an insert line's head: "INTO t (a, b)",
// "IGNORE INTO `db`.`t`", "t".
void readHead(std::string_view head, std::string& table, std::vector<std::string>& columns) {
  size_t i = 0;
  auto skipSpace = [&] { while (i < head.size() && isAsciiSpace(head[i])) ++i; };
  auto word = [&]() -> std::string_view {
    size_t start = i;
    while (start < head.size() && isAsciiSpace(head[start])) ++start;
    size_t end = start;
    while (end < head.size() && ((head[end] >= 'A' && head[end] <= 'Z') || (head[end] >= 'a' && head[end] <= 'z') || head[end] == '_')) ++end;
    return head.substr(start, end - start);
  };
  // Words before the name: INTO and the modifiers of MySQL and SQLite.
  for (;;) {
    std::string_view w = word();
    if (w.empty()) break;
    size_t after = static_cast<size_t>(w.data() - head.data()) + w.size();
    if (after < head.size() && !isAsciiSpace(head[after])) break;  // a name that begins like a word
    bool modifier = equalsUpper(w, "INTO") || equalsUpper(w, "IGNORE") || equalsUpper(w, "LOW_PRIORITY") ||
                    equalsUpper(w, "DELAYED") || equalsUpper(w, "HIGH_PRIORITY") || equalsUpper(w, "OR") ||
                    equalsUpper(w, "REPLACE") || equalsUpper(w, "ABORT") || equalsUpper(w, "FAIL") ||
                    equalsUpper(w, "ROLLBACK");
    if (!modifier) break;
    i = after;
    if (equalsUpper(w, "INTO")) break;
  }
  skipSpace();
  table = readName(head, i, "(");
  skipSpace();
  if (i >= head.size() || head[i] != '(') return;
  ++i;
  std::vector<std::string> names;
  for (;;) {
    skipSpace();
    names.push_back(readName(head, i, ",)"));
    skipSpace();
    if (i >= head.size()) return;  // never closed: no column list
    if (head[i] == ')') break;
    if (head[i] != ',') return;  // not a plain list of names
    ++i;
  }
  columns = std::move(names);
}

// Splits the text after VALUES into tuples of values.
class ValuesParser {
 public:
  explicit ValuesParser(std::string_view text) : s_(text) {}

  void parse(std::vector<SQLRow>& rows) {
    skipSpace();
    if (i_ < s_.size() && s_[i_] == '(') {
      while (i_ < s_.size() && s_[i_] == '(') {
        ++i_;
        rows.push_back(tuple(true));
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != ',') break;  // the rest is not another tuple
        ++i_;
        skipSpace();
      }
      return;
    }
    // Without parentheses the whole text, less a final ";", is one tuple.
    size_t end = s_.size();
    while (end > i_ && (isAsciiSpace(s_[end - 1]) || s_[end - 1] == ';')) --end;
    s_ = s_.substr(0, end);
    rows.push_back(tuple(false));
  }

 private:
  void skipSpace() { while (i_ < s_.size() && isAsciiSpace(s_[i_])) ++i_; }

  // Values up to the closing parenthesis (or the end of the text).
  SQLRow tuple(bool parenthesised) {
    SQLRow values;
    skipSpace();
    if (parenthesised && i_ < s_.size() && s_[i_] == ')') { ++i_; return values; }
    for (;;) {
      values.push_back(value());
      if (i_ >= s_.size()) return values;
      char c = s_[i_++];
      if (c == ')') return values;
      // c == ','
    }
  }

  // One value, leaving i_ on the "," or ")" that ends it (or at the end);
  // an unquoted NULL, in any letter case, is null.
  SQLValue value() {
    skipSpace();
    std::string out;
    if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) {
      out = quoted();
      std::string rest = unquoted();  // anything after the closing quote stays, as written
      out += rest;
      return {std::move(out), true};
    }
    out = unquoted();
    if (equalsUpper(out, "NULL")) return {};
    return {std::move(out), false};
  }

  // The content of a quoted value, unescaped; i_ goes past the closing quote.
  std::string quoted() {
    char q = s_[i_++];
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == q) {
        if (i_ < s_.size() && s_[i_] == q) { out += q; ++i_; continue; }
        return out;
      }
      if (c == '\\' && i_ < s_.size()) {
        char e = s_[i_];
        switch (e) {
          case '\'': case '"': case '\\': out += e; ++i_; continue;
          case 'n': out += '\n'; ++i_; continue;
          case 'r': out += '\r'; ++i_; continue;
          case 't': out += '\t'; ++i_; continue;
          case '0': out += '\0'; ++i_; continue;
          default: break;
        }
      }
      out += c;
    }
    return out;  // never closed: runs to the end of the line
  }

  // Text as written up to a "," or ")" outside parentheses and quotes, trimmed.
  std::string unquoted() {
    size_t start = i_;
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\'' || c == '"') {
        char q = c;
        ++i_;
        while (i_ < s_.size() && s_[i_] != q) i_ += (s_[i_] == '\\' && i_ + 1 < s_.size()) ? 2 : 1;
        if (i_ < s_.size()) ++i_;
        continue;
      }
      if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
      else if ((c == ',' || c == ')') && depth == 0) break;
      ++i_;
    }
    return std::string(text::trimSpace(s_.substr(start, i_ - start)));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::vector<SQLInsert> readSQLInserts(std::string_view content) {
  std::vector<SQLInsert> inserts;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = text::trimSpace(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.empty()) continue;
    auto parts = insertLine(line);
    if (!parts) continue;
    SQLInsert insert;
    readHead(line.substr(parts->headStart, parts->headEnd - parts->headStart), insert.table, insert.columns);
    ValuesParser(line.substr(parts->values)).parse(insert.rows);
    inserts.push_back(std::move(insert));
  }
  return inserts;
}

std::vector<SQLCreateTable> readSQLCreateTables(std::string_view content) {
  std::vector<SQLCreateTable> tables;
  auto upperAt = [&](size_t i, std::string_view word) {
    return i + word.size() <= content.size() && equalsUpper(content.substr(i, word.size()), word);
  };
  auto wordEnds = [&](size_t i) {
    return i >= content.size() || !((content[i] >= 'A' && content[i] <= 'Z') || (content[i] >= 'a' && content[i] <= 'z') || content[i] == '_');
  };
  size_t i = 0;
  auto skipSpace = [&] { while (i < content.size() && isAsciiSpace(content[i])) ++i; };
  while (i < content.size()) {
    // Insert lines, quoted text and comments hold no statement: a value
    // that reads "CREATE TABLE t (a)" names no table. Quoted text ends at its
    // line's end at the latest, so an apostrophe in a comment of another
    // dialect cannot hide the rest of the file.
    if (i == 0 || content[i - 1] == '\n') {
      const size_t end = std::min(content.find('\n', i), content.size());
      if (insertLine(text::trimSpace(content.substr(i, end - i)))) {
        i = end;
        continue;
      }
    }
    if (const char q = content[i]; q == '\'' || q == '"' || q == '`') {
      for (++i; i < content.size() && content[i] != '\n'; ++i) {
        if (content[i] == '\\' && q != '`') {
          if (i + 1 < content.size() && content[i + 1] != '\n') ++i;
        } else if (content[i] == q) {
          if (i + 1 < content.size() && content[i + 1] == q) ++i;  // a doubled quote stands for one
          else break;
        }
      }
      if (i < content.size() && content[i] == q) ++i;
      continue;
    }
    if (content.substr(i, 2) == "--") {
      i = std::min(content.find('\n', i), content.size());
      continue;
    }
    if (content.substr(i, 2) == "/*") {
      const size_t close = content.find("*/", i + 2);
      i = close == std::string_view::npos ? content.size() : close + 2;
      continue;
    }
    // "CREATE", white space, optional TEMPORARY/TEMP, "TABLE", optional IF NOT EXISTS, the name, "(".
    if (!upperAt(i, "CREATE") || (i > 0 && !wordEnds(i - 1)) || !wordEnds(i + 6)) {
      ++i;
      continue;
    }
    i += 6;
    skipSpace();
    for (std::string_view temp : {"TEMPORARY", "TEMP"})
      if (upperAt(i, temp) && wordEnds(i + temp.size())) {
        i += temp.size();
        skipSpace();
      }
    if (!upperAt(i, "TABLE") || !wordEnds(i + 5)) continue;
    i += 5;
    skipSpace();
    if (upperAt(i, "IF") && wordEnds(i + 2)) {
      for (std::string_view w : {"IF", "NOT", "EXISTS"}) {
        if (upperAt(i, w)) i += w.size();
        skipSpace();
      }
    }
    SQLCreateTable table;
    table.table = readName(content, i, "(");
    skipSpace();
    if (i >= content.size() || content[i] != '(') continue;
    ++i;
    // Items up to the closing parenthesis, split at commas outside parentheses and quotes.
    for (bool more = true; more && i < content.size();) {
      skipSpace();
      size_t start = i;
      std::string name = readName(content, i, ",()");
      static constexpr std::string_view kConstraints[] = {"PRIMARY", "UNIQUE", "KEY", "INDEX", "CONSTRAINT",
                                                          "FOREIGN", "CHECK", "FULLTEXT", "SPATIAL"};
      const bool quotedName = start < content.size() && (content[start] == '"' || content[start] == '`' || content[start] == '[');
      bool constraint = false;
      for (std::string_view k : kConstraints) constraint = constraint || (!quotedName && equalsUpper(name, k));
      if (!name.empty() && !constraint) table.columns.push_back(std::move(name));
      int depth = 0;
      while (i < content.size()) {
        const char c = content[i];
        if (c == '\'' || c == '"' || c == '`') {
          const size_t close = content.find(c, i + 1);
          i = close == std::string_view::npos ? content.size() : close + 1;
          continue;
        }
        ++i;
        if (c == '(') ++depth;
        else if (c == ')' && depth-- == 0) { more = false; break; }
        else if (c == ',' && depth == 0) break;
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

namespace {

// The value of an unquoted literal: an integer, a number, or its text.
Value literalValue(Document& doc, const std::string& text) {
  int64_t i = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, i);
  if (ec == std::errc() && ptr == end && !text.empty() && text != "+" && text != "-") return Value::integer(i);
  if (std::optional<double> d = numberFromText(text)) return Value::number(*d);
  return doc.string(text);
}

// The rows of one table, as objects keyed by the column names.
struct SQLTable {
  std::string_view name;
  std::vector<Value> rows;
};

// The rows of every table, tables in the order they first appear.
std::vector<SQLTable> sqlTables(Document& doc, const std::vector<SQLInsert>& inserts,
                                const std::vector<SQLCreateTable>& creates) {
  std::vector<SQLTable> tables;
  std::unordered_map<std::string, size_t> index;
  std::vector<Member> members;
  std::unordered_map<std::string_view, size_t> seen;
  for (const SQLInsert& insert : inserts) {
    auto [it, fresh] = index.emplace(insert.table, tables.size());
    if (fresh) tables.push_back({doc.arena.copy(insert.table), {}});
    SQLTable& table = tables[it->second];
    // Without its own column list, the table's CREATE TABLE names the columns.
    const std::vector<std::string>* columns = &insert.columns;
    if (columns->empty())
      for (const SQLCreateTable& c : creates)
        if (c.table == insert.table) columns = &c.columns;
    std::vector<std::string_view> names;
    for (const SQLRow& row : insert.rows) {
      while (names.size() < row.size()) {
        size_t i = names.size();
        names.push_back(doc.arena.copy(i < columns->size() ? (*columns)[i] : fmt::format("col{}", i + 1)));
      }
      members.clear();
      seen.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        const SQLValue& value = row[i];
        Value v = !value.text ? Value::absent() : value.quoted ? doc.string(*value.text) : literalValue(doc, *value.text);
        auto [at, added] = seen.emplace(names[i], members.size());
        if (added) members.push_back({names[i], v});
        else members[at->second].value = v;  // a column named twice: the later value
      }
      Member* p = doc.arena.allocateArray<Member>(members.size());
      std::copy(members.begin(), members.end(), p);
      table.rows.push_back(Value::objectRef({p, members.size()}));
    }
  }
  return tables;
}

// The column names of every row, in the order they first appear (the rows
// of one table may name different columns, or hold more values than its
// CREATE TABLE names).
std::vector<std::string_view> headerOf(const std::vector<Value>& rows) {
  std::vector<std::string_view> header;
  std::unordered_set<std::string_view> seen;
  for (const Value& row : rows)
    for (const Member& m : row.members())
      if (seen.insert(m.key).second) header.push_back(m.key);
  return header;
}

Value rowList(Document& doc, const std::vector<Value>& rows) { return doc.list(rows); }

}  // namespace

Status convertSQL(const DataReader& from, DataInput& in, const DataWriter* to) {
  if (!to) return refusedTarget(from, in.target);
  Document doc;
  std::vector<SQLTable> tables = sqlTables(doc, readSQLInserts(in.content), readSQLCreateTables(in.content));
  const Source source = in.source();

  if (to->tables) {
    // One table (or none) is named after the input, several by their own names.
    static const std::vector<Value> kNone;
    std::vector<ObjectRecords> records;
    std::vector<NamedRecords> named;
    records.reserve(std::max<size_t>(tables.size(), 1));
    if (tables.size() <= 1) {
      const std::vector<Value>& rows = tables.empty() ? kNone : tables[0].rows;
      records.emplace_back(rows, headerOf(rows));
      named.push_back({in.name, &records.back()});
    } else {
      for (const SQLTable& t : tables) {
        records.emplace_back(t.rows, headerOf(t.rows));
        named.push_back({t.name, &records.back()});
      }
    }
    return to->tables(named, in.output, source);
  }
  if (to->delimiter) {
    if (tables.size() > 1) {
      std::string list;
      for (size_t i = 0; i < tables.size() && i < 10; ++i) {
        if (i) list += ", ";
        list.append(tables[i].name);
      }
      if (tables.size() > 10) list += ", ...";
      return errorf("the SQL file holds {} tables ({}); convert it to json, yaml or xlsx to keep them apart",
                    tables.size(), list);
    }
    if (tables.empty() || tables[0].rows.empty()) return files::writeWholeFile(in.output, "");
    // Null and missing values are empty fields.
    ObjectRecords records(tables[0].rows, headerOf(tables[0].rows), Value::stringRef(""));
    return to->records(records, in.output, source);
  }
  Value value;
  if (tables.size() > 1) {
    std::vector<Member> members;
    for (const SQLTable& t : tables) members.push_back({t.name, rowList(doc, t.rows)});
    value = doc.object(members);
  } else if (!tables.empty() && !tables[0].rows.empty()) {
    value = rowList(doc, tables[0].rows);
  } else if (to->emptyList) {
    value = doc.list({});  // no rows: []
  }
  return to->value(value, in.output, source);
}

}  // namespace converter

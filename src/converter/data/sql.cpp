#include "converter/data/sql.h"

#include "base/files.h"
#include "converter/value/json_writer.h"
#include "converter/data/tabular.h"
#include "converter/value/value.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <fmt/format.h>

#include <optional>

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

// Where the values text of an insert line starts: the byte after the first
// VALUES of the upper-cased line, when the upper-cased line begins with INSERT.
std::optional<size_t> valuesStart(std::string_view line) {
  constexpr std::string_view kInsert = "INSERT", kValues = "VALUES";
  UpperWalk walk(line);
  size_t end = 0;
  for (char want : kInsert) {
    if (walk.done() || walk.next(&end) != want) return std::nullopt;
  }
  // The last six characters seen, as a ring (INSERT itself may not hold VALUES).
  char ring[6] = {};
  size_t seen = 0;
  while (!walk.done()) {
    ring[seen++ % 6] = walk.next(&end);
    if (seen < 6) continue;
    bool match = true;
    for (size_t k = 0; k < 6 && match; ++k) match = ring[(seen + k) % 6] == kValues[k];
    if (match) return end;
  }
  return std::nullopt;
}

// Splits the text after VALUES into tuples of values.
class ValuesParser {
 public:
  explicit ValuesParser(std::string_view text) : s_(text) {}

  void parse(std::vector<std::vector<std::string>>& rows) {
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
  std::vector<std::string> tuple(bool parenthesised) {
    std::vector<std::string> values;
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

  // One value, leaving i_ on the "," or ")" that ends it (or at the end).
  std::string value() {
    skipSpace();
    std::string out;
    if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) {
      out = quoted();
      std::string rest = unquoted();  // anything after the closing quote stays, as written
      out += rest;
      return out;
    }
    return unquoted();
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

std::vector<std::vector<std::string>> readSQLInserts(std::string_view content) {
  std::vector<std::vector<std::string>> rows;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = text::trimSpace(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.empty()) continue;
    if (auto at = valuesStart(line)) ValuesParser(line.substr(*at)).parse(rows);
  }
  return rows;
}

Status convertSQL(std::string_view content, const std::string& output, const std::string& target,
                  [[maybe_unused]] std::string_view name) {
  if (target != "json" && target != "csv") return errorf("unsupported target format for SQL: {}", target);
  auto rows = readSQLInserts(content);
  if (target == "csv") {
    if (rows.empty()) return files::writeWholeFile(output, "");
    Table table;
    std::vector<std::string_view> fields;
    for (size_t i = 1; i <= rows.front().size(); ++i) fields.push_back(table.keep(fmt::format("col{}", i)));
    table.setHeader(fields);
    for (const auto& row : rows) {
      for (size_t i = 0; i < fields.size(); ++i) fields[i] = i < row.size() ? table.keep(row[i]) : "<nil>";
      table.addRecord(fields);
    }
    TableRecords records(table);
    return writeDelimited(records, output, ',');
  }
  Document doc;
  std::vector<Value> objects;
  std::vector<Member> members;
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    while (keys.size() < row.size()) keys.push_back(fmt::format("col{}", keys.size() + 1));
    members.clear();
    for (size_t i = 0; i < row.size(); ++i) members.push_back({keys[i], doc.string(row[i])});
    objects.push_back(doc.object(members));
  }
  return writeJSON(objects.empty() ? Value::absent() : doc.list(objects), output);
}

}  // namespace converter

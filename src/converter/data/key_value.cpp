#include "converter/data/key_value.h"

#include "text/utf8.h"
#include "text/white_space.h"

#include <deque>
#include <unordered_map>
#include <vector>

namespace converter {

namespace {

// The lines of a text: split at line feeds, the carriage return before one
// left on the line (trimming removes it).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (start_ > text_.size()) return false;
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(start_, end - start_);
    start_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
};

std::string_view withoutCR(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool isCommentLine(std::string_view line, bool properties) {
  return line[0] == '#' || line[0] == ';' || (properties && line[0] == '!');
}

// A flat object of string members: a later key replaces the value of an earlier one.
class FlatObject {
 public:
  explicit FlatObject(Document& doc) : doc_(doc) {}
  void set(std::string_view key, std::string_view value) {
    Value v = doc_.string(value);
    auto it = index_.find(key);
    if (it != index_.end()) {
      members_[it->second].value = v;
      return;
    }
    std::string_view owned = doc_.arena.copy(key);
    index_.emplace(owned, members_.size());
    members_.push_back({owned, v});
  }
  Value value() {
    Member* p = doc_.arena.allocateArray<Member>(members_.size());
    std::copy(members_.begin(), members_.end(), p);
    return Value::objectRef({p, members_.size()});
  }

 private:
  Document& doc_;
  std::vector<Member> members_;
  std::unordered_map<std::string_view, size_t> index_;
};

// The nested objects of an INI file: each section an object, a dotted name a
// path of objects. A later line or section replaces what an earlier one put
// under the same name (a value by an object, or an object by a value).
class SectionTree {
 public:
  explicit SectionTree(Document& doc) : doc_(doc) { nodes_.emplace_back(); }

  // Makes the section `name` (dotted) current, creating it where needed;
  // DEFAULT is the top level.
  void enter(std::string_view name) {
    current_ = 0;
    if (name == "DEFAULT") return;
    int depth = 1;
    while (true) {
      size_t dot = name.find('.');
      // Past the nesting bound the rest of the name stays one key.
      if (depth >= kMaxNesting - 1) dot = std::string_view::npos;
      std::string_view part = name.substr(0, dot);
      current_ = child(current_, part);
      if (dot == std::string_view::npos) return;
      name.remove_prefix(dot + 1);
      ++depth;
    }
  }

  void set(std::string_view key, std::string_view value) {
    Node& node = nodes_[current_];
    Value v = doc_.string(value);
    auto it = node.index.find(key);
    if (it != node.index.end()) {
      node.items[it->second].value = v;
      node.items[it->second].child = -1;
      return;
    }
    std::string_view owned = doc_.arena.copy(key);
    node.index.emplace(owned, node.items.size());
    node.items.push_back({owned, v, -1});
  }

  Value value() { return build(0); }

 private:
  struct Item {
    std::string_view key;
    Value value;
    long child;  // index of the node, or -1 for a string value
  };
  struct Node {
    std::vector<Item> items;
    std::unordered_map<std::string_view, size_t> index;
  };

  size_t child(size_t parent, std::string_view key) {
    auto it = nodes_[parent].index.find(key);
    if (it != nodes_[parent].index.end()) {
      Item& item = nodes_[parent].items[it->second];
      if (item.child >= 0) return static_cast<size_t>(item.child);
      item.child = static_cast<long>(nodes_.size());
      nodes_.emplace_back();
      return nodes_.size() - 1;
    }
    std::string_view owned = doc_.arena.copy(key);
    size_t made = nodes_.size();
    nodes_.emplace_back();
    Node& p = nodes_[parent];
    p.index.emplace(owned, p.items.size());
    p.items.push_back({owned, Value(), static_cast<long>(made)});
    return made;
  }

  Value build(size_t n) {
    const Node& node = nodes_[n];
    Member* p = doc_.arena.allocateArray<Member>(node.items.size());
    for (size_t i = 0; i < node.items.size(); ++i) {
      const Item& item = node.items[i];
      new (&p[i]) Member{item.key, item.child >= 0 ? build(static_cast<size_t>(item.child)) : item.value};
    }
    return Value::objectRef({p, node.items.size()});
  }

  Document& doc_;
  std::deque<Node> nodes_;
  size_t current_ = 0;
};

// True when the byte at `at` is preceded by an odd number of backslashes.
bool escaped(std::string_view s, size_t at) {
  size_t n = 0;
  while (at > n && s[at - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

// The last unescaped `q` in `s` at or after `from`, or npos.
size_t lastUnescaped(std::string_view s, char q, size_t from) {
  for (size_t i = s.size(); i > from; --i)
    if (s[i - 1] == q && !escaped(s, i - 1)) return i - 1;
  return std::string_view::npos;
}

// Decodes the escapes of a double-quoted value: \" \\ \n \r always, and for
// ENV (as dotenv readers do) also \' \a \b \f \t \v; any other backslash stays.
std::string decodeQuoted(std::string_view s, bool env) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    char e = s[i + 1];
    char decoded = 0;
    switch (e) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      default:
        if (env) {
          switch (e) {
            case '\'': decoded = '\''; break;
            case 'a': decoded = '\a'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 't': decoded = '\t'; break;
            case 'v': decoded = '\v'; break;
            default: break;
          }
        }
    }
    if (!decoded) {
      out += c;
      continue;
    }
    out += decoded;
    ++i;
  }
  return out;
}

// INI: sections nest, double-quoted values lose their quotes and escapes.
Value parseIni(Document& doc, std::string_view text) {
  SectionTree tree(doc);
  Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = text::trimSpace(raw);
    if (line.empty() || isCommentLine(line, false)) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      tree.enter(text::trimSpace(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t at = line.find('=');
    if (at == std::string_view::npos) continue;
    std::string_view key = text::trimSpace(line.substr(0, at));
    std::string_view value = text::trimSpace(line.substr(at + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && !escaped(value, value.size() - 1)) {
      tree.set(key, decodeQuoted(value.substr(1, value.size() - 2), false));
    } else {
      tree.set(key, value);
    }
  }
  return tree.value();
}

// ENV as dotenv files are read: "export " is dropped, an unquoted value ends
// before white space and "#", a double-quoted value may span lines and knows
// escapes, a single-quoted one is literal; a quoted value ends at the last
// matching quote of its (last) line.
Value parseEnv(Document& doc, std::string_view text) {
  FlatObject object(doc);
  Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = text::trimSpace(raw);
    if (line.empty() || isCommentLine(line, false)) continue;
    if (line.substr(0, 6) == "export" && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
      line = text::trimSpace(line.substr(7));
    size_t at = line.find('=');
    if (at == std::string_view::npos) continue;
    std::string_view key = text::trimSpace(line.substr(0, at));
    std::string_view value = text::trimSpace(line.substr(at + 1));
    if (value.empty() || (value[0] != '"' && value[0] != '\'')) {
      // An inline comment: white space, then "#".
      for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '#' && text::trailingSpace(value.substr(0, i))) {
          value = text::trimSpace(value.substr(0, i));
          break;
        }
      }
      object.set(key, value);
      continue;
    }
    const char q = value[0];
    if (q == '\'') {
      size_t close = value.rfind('\'');
      object.set(key, close > 0 ? value.substr(1, close - 1) : value.substr(1));
      continue;
    }
    size_t close = lastUnescaped(value, '"', 1);
    if (close != std::string_view::npos) {
      object.set(key, decodeQuoted(value.substr(1, close - 1), true));
      continue;
    }
    // No closing quote on this line: the value runs on to the first line that has one.
    Lines ahead = lines;
    // The first line's part keeps its white space up to the line break.
    std::string joined(withoutCR(raw.substr(static_cast<size_t>(value.data() - raw.data()) + 1)));
    std::string_view more;
    bool closed = false;
    while (ahead.next(more)) {
      more = withoutCR(more);
      size_t end = lastUnescaped(more, '"', 0);
      joined += '\n';
      if (end != std::string_view::npos) {
        joined.append(more.substr(0, end));
        closed = true;
        break;
      }
      joined.append(more);
    }
    if (!closed) {
      // Never closed: the rest of this line alone, as it is.
      object.set(key, value.substr(1));
      continue;
    }
    lines = ahead;
    object.set(key, decodeQuoted(joined, true));
  }
  return object.value();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Decodes the escapes of java.util.Properties: \t \n \r \f, \uXXXX
// (surrogate pairs joined), and a backslash before any other character
// stands for that character.
std::string decodeProperties(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t high = 0;  // a high surrogate waiting for its pair
  auto flushHigh = [&] {
    if (high) text::appendUtf8(out, 0xFFFD);
    high = 0;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      flushHigh();
      out += c;
      continue;
    }
    char e = s[++i];
    if (e == 'u' && i + 4 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4])) {
      char32_t u = (hexValue(s[i + 1]) << 12) | (hexValue(s[i + 2]) << 8) | (hexValue(s[i + 3]) << 4) | hexValue(s[i + 4]);
      i += 4;
      if (u >= 0xD800 && u <= 0xDBFF) {
        flushHigh();
        high = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        if (high) text::appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        else text::appendUtf8(out, 0xFFFD);
        high = 0;
      } else {
        flushHigh();
        text::appendUtf8(out, u);
      }
      continue;
    }
    flushHigh();
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      default: out += e;  // \\ \= \: \# \! \  and any other: the character itself
    }
  }
  flushHigh();
  return out;
}

// `s` without the unescaped white space at its end.
std::string_view trimEndUnescaped(std::string_view s) {
  while (size_t n = text::trailingSpace(s)) {
    if (escaped(s, s.size() - n)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view trimStart(std::string_view s) {
  while (size_t n = text::leadingSpace(s)) s.remove_prefix(n);
  return s;
}

// The first unescaped `c` in `s`, or npos.
size_t firstUnescaped(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

// properties as java.util.Properties reads them, within the line rules
// shared with INI and ENV: escapes decoded, a line ending in an odd number
// of backslashes continued on the next (its leading white space skipped);
// the separator is the first unescaped "=", or ":" when a line has no
// unescaped "=".
Value parseProperties(Document& doc, std::string_view text) {
  FlatObject object(doc);
  Lines lines(text);
  std::string_view raw;
  std::string logical;
  while (lines.next(raw)) {
    std::string_view line = trimEndUnescaped(trimStart(raw));
    if (line.empty() || isCommentLine(line, true)) continue;
    logical.assign(line);
    while (!logical.empty() && logical.back() == '\\' && !escaped(logical, logical.size() - 1)) {
      logical.pop_back();
      std::string_view more;
      if (!lines.next(more)) break;
      logical.append(trimEndUnescaped(trimStart(more)));
    }
    std::string_view l = logical;
    size_t at = firstUnescaped(l, '=');
    if (at == std::string_view::npos) at = firstUnescaped(l, ':');
    if (at == std::string_view::npos) continue;
    std::string_view key = trimEndUnescaped(trimStart(l.substr(0, at)));
    std::string_view value = trimStart(l.substr(at + 1));
    object.set(decodeProperties(key), decodeProperties(value));
  }
  return object.value();
}

}  // namespace

Value parseKeyValue(Document& doc, std::string_view text, KeyValueFormat format) {
  switch (format) {
    case KeyValueFormat::kIni: return parseIni(doc, text);
    case KeyValueFormat::kEnv: return parseEnv(doc, text);
    case KeyValueFormat::kProperties: break;
  }
  return parseProperties(doc, text);
}

}  // namespace converter

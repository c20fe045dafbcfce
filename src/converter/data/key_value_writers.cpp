/*
 * Turns a value tree into INI, ENV or properties text by a depth-first walk that writes one line
 * per leaf. Both entry points build a Flattener, run it once and then take the text or write the
 * file, so an error in the walk returns before any result is handed over. The walk keeps the
 * current path in one shared string, extended for each child and cut back after it. Properties and
 * ENV share one walk; INI has its own, because leaves must stand under their section header.
 */
#include "converter/data/key_value_writers.h"

#include "converter/value/text_output.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace converter {

namespace {

using Format = KeyValueFormat;

bool isContainer(const Value& v) {
  return v.kind() == Value::Kind::Object || v.kind() == Value::Kind::List || v.kind() == Value::Kind::Mapping;
}

size_t childCount(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Object: return v.members().size();
    case Value::Kind::List: return v.items().size();
    case Value::Kind::Mapping: return v.pairs().size();
    default: return 0;
  }
}

// A leaf (a scalar, or an empty object or list) for the walk.
bool isLeaf(const Value& v) { return !isContainer(v) || childCount(v) == 0; }

// The children of a container in the walk's order, with their path parts.
struct Child {
  std::string_view key;  // points into `keys` for list indexes and mapping keys
  Value value;
};

// Owns the texts of list indexes and mapping keys that its items view, so it must outlive every
// use of items(), and a copy would still view the keys of its source.
class Children {
 public:
  explicit Children(const Value& v) {
    if (v.kind() == Value::Kind::Object) {
      for (const Member& m : v.members()) items_.push_back({m.key, m.value});
      std::sort(items_.begin(), items_.end(), [](const Child& a, const Child& b) { return a.key < b.key; });
    } else if (v.kind() == Value::Kind::List) {
      keys_.reserve(v.items().size());
      // All key texts are made before the first view is taken, as growth of keys_ could move the
      // strings. The items are not sorted, since by text "10" would come before "2".
      for (size_t i = 0; i < v.items().size(); ++i) keys_.push_back(fmt::format("{}", i));
      for (size_t i = 0; i < v.items().size(); ++i) items_.push_back({keys_[i], v.items()[i]});
    } else if (v.kind() == Value::Kind::Mapping) {
      keys_.reserve(v.pairs().size());
      for (const Pair& p : v.pairs()) keys_.push_back(defaultText(p.key));
      for (size_t i = 0; i < v.pairs().size(); ++i) items_.push_back({keys_[i], v.pairs()[i].value});
      std::stable_sort(items_.begin(), items_.end(), [](const Child& a, const Child& b) { return a.key < b.key; });
    }
  }
  const std::vector<Child>& items() const { return items_; }

 private:
  std::vector<std::string> keys_;
  std::vector<Child> items_;
};

void appendHex4(std::string& out, unsigned u) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
}

// Properties escapes of `s`; `key` adds the key-only ones.
void appendPropertiesText(std::string& out, std::string_view s, bool key) {
  // Spaces at either end of a value are escaped (readers trim them otherwise).
  size_t lead = 0, trail = s.size();
  // For the value " a b " lead is 1 and trail is 4, so the spaces at 0 and 4 are escaped and the
  // one at 2 is not. In a value of spaces only, lead reaches the end and every space is escaped.
  if (!key) {
    while (lead < s.size() && s[lead] == ' ') ++lead;
    while (trail > lead && s[trail - 1] == ' ') --trail;
  }
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t at = i;
      char32_t cp = text::decodeUtf8(s, i);
      if (cp == text::kInvalidUtf8) {
        out += s[at];  // not UTF-8: the byte as it is
        continue;
      }
      if (cp >= 0x10000) {
        cp -= 0x10000;
        appendHex4(out, 0xD800 + static_cast<unsigned>(cp >> 10));
        appendHex4(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
      } else {
        appendHex4(out, static_cast<unsigned>(cp));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      appendHex4(out, c);
      continue;
    }
    // i has already moved past c, so i == 1 means the first byte of the whole joined path: a ";"
    // that starts a later part, as in "a.;s", is written bare.
    if (key && (c == ' ' || c == '=' || c == ':' || c == '#' || c == '!' || (c == ';' && i == 1))) {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (!key && c == ' ' && (i - 1 < lead || i - 1 >= trail)) {
      out += "\\ ";
      continue;
    }
    out += static_cast<char>(c);
  }
}

bool hasUnicodeSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = text::decodeUtf8(s, i);
    if (c != text::kInvalidUtf8 && text::isUnicodeSpace(c)) return true;
  }
  return false;
}

// A double-quoted value with \" \\ \n \r escapes.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
}

void appendEnvValue(std::string& out, std::string_view s) {
  // An "=" does not force quotes: a=b stays bare, and so does an empty value. Inside the quotes
  // "$" and "`" get no backslash.
  bool quote = s.find_first_of("\"'`#$\\\n\r") != std::string_view::npos || hasUnicodeSpace(s);
  if (quote) appendQuoted(out, s);
  else out.append(s);
}

void appendIniValue(std::string& out, std::string_view s) {
  // The emptiness test comes first, as front() needs a character. A double quote further in does
  // not force quotes: x "y" is written bare.
  bool quote = !s.empty() && (s.front() == '"' || text::leadingSpace(s) || text::trailingSpace(s));
  quote = quote || s.find_first_of("\n\r;#") != std::string_view::npos;
  if (quote) appendQuoted(out, s);
  else out.append(s);
}

// The ENV form of a joined path.
std::string envKey(std::string_view path) {
  // Each character, however many bytes it has, gives one output character, so different paths can
  // meet: "a-b" and "A_B" both become A_B. That is why line() claims every ENV key.
  std::string out;
  out.reserve(path.size() + 1);
  for (size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      text::decodeUtf8(path, i);  // one character, whatever its length
      out += '_';
      continue;
    }
    ++i;
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += static_cast<char>(c);
    else out += '_';
  }
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

const char* formatName(Format f) {
  switch (f) {
    case Format::kIni: return "ini";
    case Format::kEnv: return "env";
    case Format::kProperties: return "properties";
  }
  return "";
}

// Why INI cannot hold `key` as the name of a line, or nullptr.
const char* iniKeyProblem(std::string_view key) {
  if (key.empty()) return "it is empty";
  if (key.find_first_of("\n\r") != std::string_view::npos) return "it holds a line break";
  if (key.find('=') != std::string_view::npos) return "it holds \"=\"";
  if (text::leadingSpace(key) || text::trailingSpace(key)) return "it begins or ends with white space";
  if (key[0] == '[' || key[0] == '#' || key[0] == ';') return "it begins with \"[\", \"#\" or \";\"";
  return nullptr;
}

// Why INI cannot hold `part` in a section name, or nullptr.
const char* iniSectionProblem(std::string_view part) {
  // An empty part passes, since below another section it still leaves its dot, as in [s.]; ini()
  // itself refuses one at the top level.
  if (part.find_first_of("\n\r") != std::string_view::npos) return "it holds a line break";
  if (text::leadingSpace(part) || text::trailingSpace(part)) return "it begins or ends with white space";
  return nullptr;
}

// The section of the keys that stand outside every section (configparser
// refuses keys before the first header, and gives this one's to every section).
constexpr std::string_view kTopSection = "DEFAULT";

// Holds the state of one walk. Use a new one for each value: nothing is reset between runs, and an
// error leaves path_ and depth_ where the walk stopped.
class Flattener {
 public:
  Flattener(Format format, bool checkClashes) : format_(format), checkClashes_(checkClashes) {}

  Status run(const Value& root) {
    if (!isContainer(root)) return errorf("{} output needs an object or a list, not a single value", formatName(format_));
    if (format_ == Format::kIni) return ini(root);
    return flat(root);
  }

  OutputText& out() { return out_; }

 private:
  // properties and ENV: one line per leaf, depth first.
  Status flat(const Value& v) {
    Children children(v);
    for (const Child& c : children.items()) {
      const size_t mark = path_.size();
      // The test is on depth, not on an empty path, so that an empty key at the top keeps its
      // separator: {"": {"a": 1}} gives .a in properties, which stays distinct from a.
      if (depth_ > 0) path_ += format_ == Format::kEnv ? '_' : '.';
      path_.append(c.key);
      if (isLeaf(c.value)) {
        QV_TRY(line(path_, c.value));
      } else {
        if (++depth_ > kMaxNesting) return Error(ErrorKind::kTooLarge, "value nested too deeply");
        QV_TRY(flat(c.value));
        --depth_;
      }
      path_.resize(mark);
    }
    return {};
  }

  // INI: the leaves of one object under its section, then its containers as sections of their own.
  Status ini(const Value& v) {
    Children children(v);
    bool headed = false;
    // Leaves need a pass of their own: one written after a subsection would fall under that
    // subsection's header. For {"a": {"x": 1}, "b": 2} the line for b comes first, then [a].
    for (const Child& c : children.items()) {
      if (!isLeaf(c.value)) continue;
      if (const char* problem = iniKeyProblem(c.key))
        return errorf("the key \"{}\" cannot be written as INI: {}", c.key, problem);
      // The header waits for the first leaf, so a container that holds only non-empty containers
      // gives none. path_ still names the section here, as the leaf's key is added further down.
      if (!headed) {
        std::string& text = out_.text();
        if (!first_) text += '\n';
        text += '[';
        text += depth_ == 0 ? kTopSection : std::string_view(path_);
        text += "]\n";
        headed = true;
      }
      const size_t mark = path_.size();
      if (depth_ > 0) path_ += '.';
      path_.append(c.key);
      // The claim is on the full dotted path although the line shows only the key, so it finds
      // clashes between sections of the same name.
      if (checkClashes_) QV_TRY(claim(path_));
      path_.resize(mark);
      std::string& text = out_.text();
      text.append(c.key);
      text += " = ";
      appendIniValue(text, leafText(c.value));
      text += '\n';
      first_ = false;
      out_.spillIfFull();
    }
    for (const Child& c : children.items()) {
      if (isLeaf(c.value)) continue;
      const char* problem = depth_ == 0 && c.key.empty() ? "it is empty" : iniSectionProblem(c.key);
      // Applies only when this call wrote [DEFAULT] for top-level leaves, as a second header of
      // that name would mix the two sets. Without such leaves an object named DEFAULT is an
      // ordinary section.
      if (depth_ == 0 && headed && c.key == kTopSection) problem = "that section holds the keys outside any section";
      if (problem)
        return errorf("the key \"{}\" cannot be written as an INI section: {}", c.key, problem);
      const size_t mark = path_.size();
      if (depth_ > 0) path_ += '.';
      path_.append(c.key);
      if (++depth_ > kMaxNesting) return Error(ErrorKind::kTooLarge, "value nested too deeply");
      QV_TRY(ini(c.value));
      --depth_;
      path_.resize(mark);
    }
    return {};
  }

  Status line(std::string_view path, const Value& leaf) {
    std::string& text = out_.text();
    const std::string_view value = leafText(leaf);
    if (format_ == Format::kEnv) {
      std::string key = envKey(path);
      if (key.empty()) return Error("an empty key cannot be written as ENV");
      QV_TRY(claim(key));
      text += key;
      text += '=';
      appendEnvValue(text, value);
    } else {
      if (checkClashes_) QV_TRY(claim(path));
      appendPropertiesText(text, path, true);
      text += '=';
      appendPropertiesText(text, value, false);
    }
    text += '\n';
    out_.spillIfFull();
    return {};
  }

  // A leaf's default text form, without a copy for strings; null is the empty value.
  std::string_view leafText(const Value& v) {
    if (v.kind() == Value::Kind::String) return v.asString();
    if (v.isAbsent()) return {};
    // The view returned points into scratch_ and lasts until the next value is formatted; both
    // callers write it out before that.
    scratch_.clear();
    appendDefaultText(scratch_, v);
    return scratch_;
  }

  Status claim(std::string_view key) {
    if (!seen_.emplace(key).second)
      return errorf("two paths give the key \"{}\"; {} output cannot keep both", key, formatName(format_));
    return {};
  }

  Format format_;
  bool checkClashes_;
  OutputText out_;
  std::string path_;
  std::string scratch_;
  std::unordered_set<std::string> seen_;
  int depth_ = 0;
  bool first_ = true;
};

// True when some key of an object or mapping below `v` holds `c`: only then
// can two paths joined by `c` give the same key.
bool someKeyHolds(const Value& v, char c, int depth = 0) {
  // Past the limit the search gives up and answers true, which at worst costs a clash check that
  // was not needed.
  if (depth > kMaxNesting) return true;
  switch (v.kind()) {
    case Value::Kind::Object:
      for (const Member& m : v.members())
        if (m.key.find(c) != std::string_view::npos || someKeyHolds(m.value, c, depth + 1)) return true;
      return false;
    case Value::Kind::Mapping:
      for (const Pair& p : v.pairs())
        if (defaultText(p.key).find(c) != std::string::npos || someKeyHolds(p.value, c, depth + 1)) return true;
      return false;
    case Value::Kind::List:
      for (const Value& item : v.items())
        if (someKeyHolds(item, c, depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

Expected<std::string> keyValueText(const Value& v, KeyValueFormat f) {
  // ENV skips the search of the tree, as replaced characters and upper-casing can make keys clash
  // whatever the separator. For the other formats seen_ is filled only when some key holds a dot.
  Flattener flattener(f, f == Format::kEnv || someKeyHolds(v, '.'));
  QV_TRY(flattener.run(v));
  return flattener.out().take();
}

Status writeKeyValue(const Value& v, const std::string& path, KeyValueFormat f) {
  Flattener flattener(f, f == Format::kEnv || someKeyHolds(v, '.'));
  QV_TRY(flattener.run(v));
  return flattener.out().writeTo(path);
}

}  // namespace converter

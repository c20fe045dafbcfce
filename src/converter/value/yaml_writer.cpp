/*
 * Lays a value tree out as block-style YAML by recursion, appending to one string. Writer::node
 * picks the layout: filled containers open a block and recurse, strings are analysed and given a
 * style, and the rest is written on the current line. Each node is told its column and what stands
 * before it, and it ends its own last line, so callers add no line feed. Long lists may be split
 * among further Writers with their own output strings. Keys of general mappings are sorted with
 * naturalLess, while object keys keep their source order.
 */
#include "converter/value/yaml_writer.h"

#include "converter/value/list_runs.h"
#include "converter/value/refusal_walk.h"
#include "converter/value/text_output.h"
#include "converter/value/yaml_scalars.h"
#include "text/unicode.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace converter {

namespace {

// ---- natural order ---------------------------------------------------------

// Code points of `s`; a byte outside valid UTF-8 counts as U+FFFD.
void decodeAll(std::string_view s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = text::utf8SequenceLength(s.substr(i), &cp);
    if (n == 0) { cp = 0xFFFD; n = 1; }
    out += cp;
    i += n;
  }
}

// Walks to the first difference and decides there. Two letters compare by code point. A lone
// letter sorts after other characters, except right after an equal digit: x1a comes before x10,
// because its number has already ended. Otherwise the digit runs starting at the difference
// compare as numbers, then the shorter run goes first (x1 before x01), then the code point
// decides.
template <typename Char>
bool naturalLessOf(const Char* a, size_t na, const Char* b, size_t nb) {
  bool digits = false;  // was the last equal character a digit?
  for (size_t i = 0; i < na && i < nb; ++i) {
    const char32_t ca = static_cast<char32_t>(a[i]), cb = static_cast<char32_t>(b[i]);
    if (ca == cb) {
      digits = text::isDecimalDigit(ca);
      continue;
    }
    const bool al = text::isLetter(ca), bl = text::isLetter(cb);
    if (al && bl) return ca < cb;
    if (al || bl) return digits ? al : bl;
    // Neither is a letter: compare the runs of digits starting here as numbers.
    uint64_t an = 0, bn = 0;
    // A zero adds to the number only if a nonzero digit stands earlier in the same run. For x100
    // and x12 the texts differ at 0 and 2; the shared 1 seeds both sums, giving 100 and 12.
    // Unseeded, 0 against 2 would put x100 first.
    if (ca == '0' || cb == '0') {
      for (size_t j = i; j-- > 0 && text::isDecimalDigit(static_cast<char32_t>(a[j]));) {
        if (static_cast<char32_t>(a[j]) != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < na && text::isDecimalDigit(static_cast<char32_t>(a[ai])); ++ai) an = an * 10 + uint64_t(int64_t(static_cast<char32_t>(a[ai])) - '0');
    for (; bi < nb && text::isDecimalDigit(static_cast<char32_t>(b[bi])); ++bi) bn = bn * 10 + uint64_t(int64_t(static_cast<char32_t>(b[bi])) - '0');
    if (an != bn) return int64_t(an) < int64_t(bn);
    if (ai != bi) return ai < bi;
    return ca < cb;
  }
  return na < nb;
}

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ---- string analysis --------------------------------------------------------

bool isIndicator(char c) {
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#':
    case '&': case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      return true;
    default:
      return false;
  }
}

// Code points that never stand unescaped in our output: controls (tab and
// line feed are judged separately), DEL, C1 controls, line and paragraph
// separators, the byte-order mark and the two non-characters at U+FFFE/F.
bool isUnprintable(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// What one pass over a string finds. When valid is false the scan stopped early and the other
// flags are incomplete, so callers test it first.
struct Analysis {
  bool valid = true;
  bool lineFeed = false;
  bool unprintable = false;
  bool tab = false;
};

Analysis analyze(std::string_view s) {
  Analysis a;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) { ++i; continue; }
    char32_t cp;
    size_t n = text::utf8SequenceLength(s.substr(i), &cp);
    if (n == 0) { a.valid = false; return a; }
    if (cp == '\n') a.lineFeed = true;
    else if (cp == '\t') a.tab = true;
    else if (isUnprintable(cp)) a.unprintable = true;
    i += n;
  }
  return a;
}

bool plainAllowed(std::string_view s, const Analysis& a, bool isKey) {
  if (s.empty() || a.lineFeed || a.tab || a.unprintable) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  if (isIndicator(s[0])) {
    // A dash, question mark or colon is an indicator only when a space or the end follows: -foo
    // stays plain, while a lone dash is quoted.
    const bool softIndicator = s[0] == '-' || s[0] == '?' || s[0] == ':';
    if (!softIndicator || s.size() == 1 || s[1] == ' ') return false;
  }
  // Document markers. A text that merely begins with one, such as ...x, is quoted too.
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  // Keys are spared the YAML 1.1 booleans: a key n or y stays plain.
  return !readsBackAsNonString(s) && (isKey || !isOldBoolean(s));
}

// A literal block keeps every character but carriage returns and other
// controls, and it must not end in spaces (editors and emitters strip them).
// A text of line feeds alone is quoted: a block with no line of content leaves
// its indentation to the next line, which readers then take for the block's own.
bool literalAllowed(std::string_view s, const Analysis& a) {
  if (!a.lineFeed || a.unprintable) return false;
  size_t end = s.find_last_not_of('\n');
  if (end == std::string_view::npos) return false;
  if (s[end] == ' ' || s[end] == '\t') return false;
  return true;
}

// ---- scalar texts -------------------------------------------------------------

constexpr char kHexUpper[] = "0123456789ABCDEF";

void appendNumberText(std::string& out, double d) {
  if (std::isnan(d)) { out += ".nan"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-.inf" : ".inf"; return; }
  appendGeneral(out, d);
}

template <typename T>
void appendDecimal(std::string& out, T i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// What stands before a node: nothing, a key with its colon, or a dash and a space. It decides the
// separator and where a nested block is indented.
enum class Place { Top, Value, Item };

// Holds the output and the scratch space shared through the recursion. sink_, when set, is the
// OutputText that out_ came from and may spill it between entries; when null, the text stays in
// out_ and long lists are not split.
class Writer {
 public:
  Writer(std::string& out, OutputText* sink) : out_(out), sink_(sink) {}

  // The items of a run of a top-level list.
  Status runItems(std::span<const Value> items) {
    for (const Value& item : items) {
      out_ += "- ";
      QV_TRY(node(item, 0, Place::Item, 1));
    }
    return {};
  }

  // Writes v and its final line feed. Empty containers break out of the switch and become [] or
  // {}, since a block without entries would read back as null. col is the column of the enclosing
  // entry, depth the number of containers around v.
  Status node(const Value& v, int col, Place place, int depth) {
    switch (v.kind()) {
      case Value::Kind::List:
        if (!v.items().empty()) return list(v, col, place, depth);
        break;
      case Value::Kind::Object:
        if (!v.members().empty()) return object(v, col, place, depth);
        break;
      case Value::Kind::Mapping:
        if (!v.pairs().empty()) return mapping(v, col, place, depth);
        break;
      case Value::Kind::String:
        return string(v.asString(), col, place);
      default:
        break;
    }
    if (place == Place::Value) out_ += ' ';
    QV_TRY(scalar(v));
    out_ += '\n';
    return {};
  }

 private:
  static Error invalidText() { return errorf("YAML cannot hold text that is not valid UTF-8"); }
  static Error tooDeep() { return kindError(ErrorKind::kTooLarge, "YAML value nested deeper than {} levels", kMaxNesting); }

  void indent(int col) { out_.append(static_cast<size_t>(col), ' '); }

  // A scalar on the current line, without the line feed.
  Status scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Absent: out_ += "null"; return {};
      case Value::Kind::Boolean: out_ += v.asBool() ? "true" : "false"; return {};
      case Value::Kind::Integer: appendDecimal(out_, v.asInt()); return {};
      case Value::Kind::Unsigned: appendDecimal(out_, v.asUnsigned()); return {};
      case Value::Kind::Number: appendNumberText(out_, v.asNumber()); return {};
      case Value::Kind::DateTime: out_ += v.asDateTime().rfc3339(); return {};
      case Value::Kind::String: return inlineString(v.asString());  // only keys reach here
      // Containers get here only when empty: node sends filled ones elsewhere, and mapping refuses
      // container keys before calling this.
      case Value::Kind::List: out_ += "[]"; return {};
      case Value::Kind::Object:
      case Value::Kind::Mapping: out_ += "{}"; return {};
    }
    return {};
  }

  Status inlineString(std::string_view s) {
    Analysis a = analyze(s);
    if (!a.valid) return invalidText();
    if (plainAllowed(s, a, true)) out_ += s;
    else appendYAMLDoubleQuoted(out_, s);
    return {};
  }

  // Tries plain, then a literal block, then double quotes. At the top of a document, a text whose
  // first filled line starts with a space is quoted instead of getting an indentation indicator.
  Status string(std::string_view s, int col, Place place) {
    Analysis a = analyze(s);
    if (!a.valid) return invalidText();
    if (place == Place::Value) out_ += ' ';
    if (plainAllowed(s, a, false)) {
      out_ += s;
    } else if (literalAllowed(s, a) && !(place == Place::Top && needsIndentIndicator(s))) {
      literal(s, place == Place::Top ? 0 : col);
      return {};
    } else {
      appendYAMLDoubleQuoted(out_, s);
    }
    out_ += '\n';
    return {};
  }

  // Readers take a block's indentation from its first filled line. A space belonging to the text
  // there would be counted as indentation and lost, so the header must state the width.
  static bool needsIndentIndicator(std::string_view s) {
    size_t i = s.find_first_not_of('\n');
    return i != std::string_view::npos && s[i] == ' ';
  }

  // Writes the header and the lines, four columns in from col. The header tells how many final
  // line feeds to keep: - for none, no mark for one, + for several. For a\n\nb\n\n trailing is 2,
  // so the header is |+ and the lines are a, empty, b, empty.
  void literal(std::string_view s, int col) {
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    out_ += '|';
    if (needsIndentIndicator(s)) out_ += '4';
    if (trailing == 0) out_ += '-';
    else if (trailing > 1 || trailing == s.size()) out_ += '+';
    out_ += '\n';
    // One final line feed is dropped because the loop ends each line, the last included, with its
    // own.
    std::string_view body = trailing > 0 ? s.substr(0, s.size() - 1) : s;
    for (size_t start = 0;;) {
      size_t end = body.find('\n', start);
      std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty()) {
        indent(col + 4);
        out_ += line;
      }
      out_ += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // Opens a block collection; returns the column of its entries and whether the first entry stays on this line.
  std::pair<int, bool> open(int col, Place place) {
    // Call it just before the first entry, as it ends the key's line for a value. Under a key at
    // column 0 the entries stand at column 4; after a dash at column 0 they stand at column 2, and
    // the first follows the dash directly.
    switch (place) {
      case Place::Top: return {0, false};
      case Place::Value: out_ += '\n'; return {col + 4, false};
      case Place::Item: return {col + 2, true};
    }
    return {0, false};
  }

  Status list(const Value& v, int col, Place place, int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    auto [itemCol, inlineFirst] = open(col, place);
    auto items = v.items();
    // Only a Writer with a sink splits. The Writers of the pieces get none, so lists nested in a
    // piece do not start threads again.
    if (sink_ && items.size() >= kParallelItems) {
      // A long list: runs of items are laid out on several threads.
      return appendInPieces(items.size(), out_, *sink_, [&, itemCol = itemCol, inlineFirst = inlineFirst](
                                                            size_t from, size_t to, std::string& text) {
        Writer w(text, nullptr);
        return w.itemRange(items, from, to, itemCol, inlineFirst, depth);
      });
    }
    return itemRange(items, 0, items.size(), itemCol, inlineFirst, depth);
  }

  // The items [from, to) of a list whose entries stand at `itemCol`.
  Status itemRange(std::span<const Value> items, size_t from, size_t to, int itemCol, bool inlineFirst, int depth) {
    for (size_t i = from; i < to; ++i) {
      // i is the index in the whole list, so among the pieces only the one holding item 0 can
      // leave out the indentation.
      if (!(i == 0 && inlineFirst)) indent(itemCol);
      out_ += "- ";
      QV_TRY(node(items[i], itemCol, Place::Item, depth + 1));
      if (sink_) sink_->spillIfFull();
    }
    return {};
  }

  // "key:" (or the explicit "? key" form for keys too long for a simple key), at the current position.
  void key(std::string_view text, int col) {
    // YAML limits a simple key to 1024 characters. The written form is measured, quotes and
    // escapes included, in bytes, which are at least as many as its characters.
    if (text.size() <= 1000) {
      out_ += text;
      out_ += ':';
      return;
    }
    out_ += "? ";
    out_ += text;
    out_ += '\n';
    indent(col);
    out_ += ':';
  }

  Status object(const Value& v, int col, Place place, int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    auto members = v.members();
    // order_ is a stack shared by nested objects, and this one owns the slots from base on. Values
    // written below push their own above it and may move the storage, so entries are reached by
    // index.
    const size_t base = order_.size();
    for (const Member& m : members) order_.push_back(&m);
    // Members in the order the source has them.
    auto [keyCol, inlineFirst] = open(col, place);
    Status status;
    for (size_t i = 0; i < members.size() && status; ++i) {
      const Member& m = *order_[base + i];
      if (!(i == 0 && inlineFirst)) indent(keyCol);
      keyText_.clear();
      Analysis a = analyze(m.key);
      // Leaves the loop instead of returning, so that order_ is still cut back to base.
      if (!a.valid) { status = invalidText(); break; }
      if (plainAllowed(m.key, a, true)) keyText_ = m.key;
      else appendYAMLDoubleQuoted(keyText_, m.key);
      // The shared keyText_ must be written out before the value, because a nested object
      // overwrites it.
      key(keyText_, keyCol);
      status = node(m.value, keyCol, Place::Value, depth + 1);
      if (sink_) sink_->spillIfFull();
    }
    order_.resize(base);
    return status;
  }

  // Keys of general mappings: absent first, then numbers and booleans by value, then texts in natural order.
  struct KeyedPair {
    int group;
    double number;
    std::string text;  // as written
    const Pair* pair;
    // Strings sort by their value, not their written form; otherwise a quoted "true" would sort by
    // its quotation mark, ahead of b.
    std::string_view sortText() const { return pair->key.kind() == Value::Kind::String ? pair->key.asString() : std::string_view(text); }
  };

  // Renders and sorts the keys, then writes the pairs. Booleans count as 0 and 1 among the
  // numbers. Keys that are equal as doubles, such as 0 and 0.0 or large integers that round alike,
  // are ordered by text, and full ties keep their source order.
  Status mapping(const Value& v, int col, Place place, int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    std::vector<KeyedPair> sorted;
    sorted.reserve(v.pairs().size());
    for (const Pair& p : v.pairs()) {
      KeyedPair k{0, 0, {}, &p};
      std::string saved;
      // scalar appends to out_, so out_ is emptied for the key and restored afterwards. The lambda
      // confines an early return, so the swaps run before an error is passed on. Nothing may spill
      // in between, while out_ holds a key and not the document.
      saved.swap(out_);
      Status s = [&]() -> Status {
        switch (p.key.kind()) {
          case Value::Kind::Absent: k.group = 0; break;
          case Value::Kind::Boolean: k.group = 1; k.number = p.key.asBool() ? 1 : 0; break;
          case Value::Kind::Integer: k.group = 1; k.number = double(p.key.asInt()); break;
          case Value::Kind::Unsigned: k.group = 1; k.number = double(p.key.asUnsigned()); break;
          case Value::Kind::Number: k.group = 1; k.number = p.key.asNumber(); break;
          case Value::Kind::String:
          case Value::Kind::DateTime: k.group = 2; break;
          default: return errorf("YAML mapping keys must be scalars");
        }
        QV_TRY(scalar(p.key));
        // A double key that looks integral gets ".0", or it would read back as (and clash with) an integer key.
        if (p.key.kind() == Value::Kind::Number && out_.find_first_not_of("-0123456789") == std::string::npos) out_ += ".0";
        return {};
      }();
      k.text.swap(out_);
      out_.swap(saved);
      QV_TRY(s);
      sorted.push_back(std::move(k));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const KeyedPair& a, const KeyedPair& b) {
      if (a.group != b.group) return a.group < b.group;
      if (a.group == 1 && a.number != b.number) return a.number < b.number;
      return naturalLess(a.sortText(), b.sortText());
    });
    auto [keyCol, inlineFirst] = open(col, place);
    bool first = true;
    for (const KeyedPair& k : sorted) {
      if (!(first && inlineFirst)) indent(keyCol);
      first = false;
      key(k.text, keyCol);
      QV_TRY(node(k.pair->value, keyCol, Place::Value, depth + 1));
      if (sink_) sink_->spillIfFull();
    }
    return {};
  }

  std::string& out_;
  OutputText* sink_;
  std::vector<const Member*> order_;
  std::string keyText_;
};

// What the YAML writer refuses: text that is not valid UTF-8, and mapping keys that are containers.
struct YAMLRefusals {
  static bool scalar(const Value& v) { return v.kind() == Value::Kind::String && !text::isValidUtf8(v.asString()); }
  static bool key(std::string_view key) { return !text::isValidUtf8(key); }
  static constexpr bool kMappings = false;
};

bool refused(const Value& v, int depth) { return refusedBy<YAMLRefusals>(v, depth); }

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  // Most keys are ASCII and differ early: judge the ASCII prefix up to the first difference directly.
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i] && static_cast<unsigned char>(a[i]) < 0x80) ++i;
  const bool asciiHere = (i == a.size() || static_cast<unsigned char>(a[i]) < 0x80) && (i == b.size() || static_cast<unsigned char>(b[i]) < 0x80);
  // A prefix sorts first and two letters compare by code, just as in naturalLessOf. Digits and
  // symbols need the full comparison: in col2 and col10 the bytes 2 and 1 would put col10 first.
  if (asciiHere && (i == common || (text::isLetter(char32_t(a[i])) && text::isLetter(char32_t(b[i]))))) {
    if (i == common) return a.size() < b.size();
    return a[i] < b[i];
  }
  if (isASCII(a) && isASCII(b)) {
    return naturalLessOf(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                         reinterpret_cast<const unsigned char*>(b.data()), b.size());
  }
  // Kept between calls to save allocations while sorting, with one pair per thread because lists
  // are laid out on several.
  thread_local std::u32string ra, rb;
  decodeAll(a, ra);
  decodeAll(b, rb);
  return naturalLessOf(ra.data(), ra.size(), rb.data(), rb.size());
}

// Applies the same tests as Writer::string, without its exception for the top of a document.
// Invalid text is reported as double-quoted, a form that shows U+FFFD for each bad byte, whereas
// the Writer refuses it.
YAMLStringStyle yamlStringStyle(std::string_view s, bool isKey) {
  Analysis a = analyze(s);
  if (!a.valid) return YAMLStringStyle::DoubleQuoted;
  if (plainAllowed(s, a, isKey)) return YAMLStringStyle::Plain;
  if (!isKey && literalAllowed(s, a)) return YAMLStringStyle::Literal;
  return YAMLStringStyle::DoubleQuoted;
}

// Copies unescaped stretches in one go: run marks where the pending stretch starts and flush
// appends it up to i. An é just moves i on; a line feed flushes, appends its escape and restarts
// run behind it.
void appendYAMLDoubleQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;
  auto flush = [&](size_t i) { out.append(s.data() + run, i - run); };
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') { ++i; continue; }
    char32_t cp;
    size_t n = text::utf8SequenceLength(s.substr(i), &cp);
    if (n == 0) { cp = 0xFFFD; n = 1; flush(i); out += "\\uFFFD"; i += 1; run = i; continue; }
    const char* esc = nullptr;
    switch (cp) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      // In YAML \0 is complete in itself, so a digit after it is not drawn into the escape.
      case 0: esc = "\\0"; break;
      case 0x07: esc = "\\a"; break;
      case 0x08: esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case 0x0B: esc = "\\v"; break;
      case 0x0C: esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      case 0x1B: esc = "\\e"; break;
      case 0x85: esc = "\\N"; break;
      case 0x2028: esc = "\\L"; break;
      case 0x2029: esc = "\\P"; break;
      default: break;
    }
    if (esc) {
      flush(i);
      out += esc;
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      flush(i);
      out += "\\x";
      out += kHexUpper[cp >> 4];
      out += kHexUpper[cp & 0xF];
    } else if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      flush(i);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(cp >> shift) & 0xF];
    } else {
      i += n;
      continue;
    }
    i += n;
    run = i;
  }
  flush(s.size());
  out += '"';
}

Expected<std::string> toYAML(const Value& v) {
  OutputText text;
  Writer w(text.text(), &text);
  QV_TRY(w.node(v, 0, Place::Top, 0));
  return text.take();
}

Status writeYAML(const Value& v, const std::string& path) {
  // A refused value fails before the file is touched (the in-memory run finds the error to report).
  if (refused(v, 0)) {
    auto text = toYAML(v);
    // If the in-memory run succeeds after all, the write goes ahead.
    if (!text) return std::move(text).error();
  }
  return writeTextFile(path, [&](OutputText& text) {
    Writer w(text.text(), &text);
    return w.node(v, 0, Place::Top, 0);
  });
}

// Items are checked at depth 1 because the list itself surrounds them. runItems uses the same
// depth, and column 0, as node does for a whole top-level list.
Expected<bool> writeYAMLRuns(const ListRuns& runs, const std::string& path) {
  const RunLayout layout{
      .refused = [](const Value& item) { return refused(item, 1); },
      .items =
          [](size_t, std::span<const Value> items, std::string& text) {
            Writer w(text, nullptr);
            return w.runItems(items);
          },
  };
  return writeListRuns(runs, layout, path);
}

}  // namespace converter

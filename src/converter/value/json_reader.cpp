#include "converter/value/json_reader.h"

#include "base/parallel.h"

#include "converter/value/number_text.h"
#include "converter/value/text_output.h"
#include "text/utf8.h"

#include <simdjson.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <system_error>
#include <new>
#include <thread>
#include <memory>
#include <unordered_map>
#include <vector>

namespace converter {

namespace {

namespace od = simdjson::ondemand;

Error simdError(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return errorf("no JSON value found");
    case simdjson::UTF8_ERROR: return errorf("the text is not valid UTF-8");
    case simdjson::DEPTH_ERROR: return kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting);
    case simdjson::UNESCAPED_CHARS: return errorf("a string holds an unescaped control character");
    case simdjson::UNCLOSED_STRING: return errorf("a string is not closed");
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return errorf("unexpected end of input: an array or object is not closed");
    case simdjson::CAPACITY: return kindError(ErrorKind::kTooLarge, "the text is too large");
    case simdjson::MEMALLOC: return outOfMemory();
    default: break;
  }
  std::string text = simdjson::error_message(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::move(text));
}

std::string_view trimTrailingSpace(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string shortText(std::string_view s) {
  if (s.size() <= 40) return std::string(s);
  return std::string(s.substr(0, 40)) + "...";
}

// A JSON number token: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
Status parseNumber(std::string_view raw, Value* out) {
  std::string_view s = trimTrailingSpace(raw);
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  const size_t intStart = i;
  size_t intDigits = digits();
  if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) return errorf("invalid number {}", shortText(s));
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    integral = false;
    if (digits() == 0) return errorf("invalid number {}", shortText(s));
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    integral = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return errorf("invalid number {}", shortText(s));
  }
  if (i != s.size()) return errorf("invalid number {}", shortText(s));

  if (integral && s != "-0") {
    if (s[0] == '-') {
      int64_t v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec == std::errc()) { *out = Value::integer(v); return {}; }
    } else {
      uint64_t u = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), u);
      if (r.ec == std::errc()) {
        *out = u <= uint64_t(std::numeric_limits<int64_t>::max()) ? Value::integer(int64_t(u)) : Value::unsignedInteger(u);
        return {};
      }
    }
  }
  double d = 0;
  if (!parseDecimalDouble(s, &d)) return errorf("number {} is out of range", shortText(s));
  *out = Value::number(d);
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex4(std::string_view s, size_t at, char32_t* out) {
  if (at + 4 > s.size()) return false;
  char32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[at + k]);
    if (h < 0) return false;
    v = (v << 4) | char32_t(h);
  }
  *out = v;
  return true;
}

class Reader {
 public:
  // Strings are copied into `arena` unless `pointIntoSource`: then those
  // without escapes point into the text, `shift` bytes on from where the
  // parser sees them (the parser may read a copy of the text).
  Reader(Arena& arena, std::string_view source, bool pointIntoSource, uintptr_t shift = 0)
      : arena_(arena), source_(source), pointIntoSource_(pointIntoSource), shift_(shift) {}

  // Reads one element of the top-level array of `d` at a time into `items`.
  // Returns the number read.
  Expected<size_t> topLevelItems(od::document& d, std::vector<Value>& items) {
    od::array a;
    if (auto e = d.get_array().get(a)) return simdError(e);
    size_t count = 0;
    for (auto element : a) {
      od::value v;
      if (auto e = element.get(v)) return simdError(e);
      Value item;
      QV_TRY(value(v, &item, 1));
      items.push_back(item);
      ++count;
    }
    const char* loc = nullptr;
    if (d.current_location().get(loc) == simdjson::SUCCESS) return errorf("unexpected content after the JSON value");
    return count;
  }

  Status document(od::document& d, Value* out) {
    od::json_type type;
    if (auto e = d.type().get(type)) return simdError(e);
    switch (type) {
      case od::json_type::array: {
        od::array a;
        if (auto e = d.get_array().get(a)) return simdError(e);
        QV_TRY(array(a, out, 1));
        break;
      }
      case od::json_type::object: {
        od::object o;
        if (auto e = d.get_object().get(o)) return simdError(e);
        QV_TRY(object(o, out, 1));
        break;
      }
      default: {
        const char* end = nullptr;
        QV_TRY(scalar(d, type, out, &end));
        for (const char* p = end; p < source_.data() + source_.size(); ++p) {
          if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return errorf("unexpected content after the JSON value");
        }
        return {};
      }
    }
    const char* loc = nullptr;
    if (d.current_location().get(loc) == simdjson::SUCCESS) return errorf("unexpected content after the JSON value");
    return {};
  }

 private:
  Status value(od::value v, Value* out, int depth) {
    od::json_type type;
    if (auto e = v.type().get(type)) return simdError(e);
    if (type == od::json_type::array) {
      od::array a;
      if (auto e = v.get_array().get(a)) return simdError(e);
      return array(a, out, depth + 1);
    }
    if (type == od::json_type::object) {
      od::object o;
      if (auto e = v.get_object().get(o)) return simdError(e);
      return object(o, out, depth + 1);
    }
    const char* end = nullptr;
    return scalar(v, type, out, &end);
  }

  static std::string_view rawToken(od::value& v) { return v.raw_json_token(); }
  static std::string_view rawToken(od::document& d) {
    std::string_view raw;
    if (d.raw_json_token().get(raw)) return {};
    return raw;
  }

  // Reads a scalar; `end` is set past its text.
  template <typename V>
  Status scalar(V& v, od::json_type type, Value* out, const char** end) {
    switch (type) {
      case od::json_type::number: {
        std::string_view raw = rawToken(v);
        *end = raw.data() + raw.size();
        return parseNumber(raw, out);
      }
      case od::json_type::string: {
        od::raw_json_string raw;
        if (auto e = v.get_raw_json_string().get(raw)) return simdError(e);
        std::string_view s;
        QV_TRY(string(raw.raw(), &s, end));
        *out = Value::stringRef(s);
        return {};
      }
      case od::json_type::boolean: {
        bool b;
        if (auto e = v.get_bool().get(b)) return simdError(e);
        *out = Value::boolean(b);
        *end = rawToken(v).data() + (b ? 4 : 5);
        return {};
      }
      case od::json_type::null: {
        bool isNull = false;
        if (auto e = v.is_null().get(isNull)) return simdError(e);
        if (!isNull) return errorf("invalid literal");
        *out = Value::absent();
        *end = rawToken(v).data() + 4;
        return {};
      }
      default:
        return errorf("invalid JSON value");
    }
  }

  // The text of the string whose characters start at `p` (after the opening quote).
  Status string(const char* p, std::string_view* out, const char** after = nullptr) {
    const char* end = source_.data() + source_.size();
    const char* q = p;
    while (q < end && *q != '"' && *q != '\\') ++q;
    if (q >= end) return errorf("a string is not closed");
    if (*q == '"') {
      std::string_view s(p, size_t(q - p));
      *out = pointIntoSource_ ? std::string_view(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + shift_), s.size())
                              : arena_.copy(s);
      if (after) *after = q + 1;
      return {};
    }
    // Escapes: decode into a scratch buffer, then copy into the arena.
    scratch_.assign(p, size_t(q - p));
    std::string_view rest(q, size_t(end - q));
    size_t i = 0;
    for (;;) {
      if (i >= rest.size()) return errorf("a string is not closed");
      char c = rest[i];
      if (c == '"') break;
      if (c != '\\') {
        size_t next = rest.find_first_of("\"\\", i);
        if (next == std::string_view::npos) return errorf("a string is not closed");
        scratch_.append(rest.substr(i, next - i));
        i = next;
        continue;
      }
      if (i + 1 >= rest.size()) return errorf("a string is not closed");
      char e = rest[i + 1];
      i += 2;
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          char32_t cp;
          if (!readHex4(rest, i, &cp)) return errorf("invalid \\u escape in a string");
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low;
            if (i + 1 < rest.size() && rest[i] == '\\' && rest[i + 1] == 'u' && readHex4(rest, i + 2, &low) && low >= 0xDC00 &&
                low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else {
              cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          text::appendUtf8(scratch_, cp);
          break;
        }
        default:
          return errorf("invalid escape \\{} in a string", e);
      }
    }
    *out = arena_.copy(scratch_);
    if (after) *after = rest.data() + i + 1;
    return {};
  }

  Status array(od::array& a, Value* out, int depth) {
    if (depth > kMaxNesting) return kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting);
    const size_t base = items_.size();
    for (auto element : a) {
      od::value v;
      if (auto e = element.get(v)) { items_.resize(base); return simdError(e); }
      Value item;
      Status s = value(v, &item, depth);
      if (!s) { items_.resize(base); return s; }
      items_.push_back(item);
    }
    const size_t n = items_.size() - base;
    Value* p = arena_.allocateArray<Value>(n);
    if (n > 0) std::memcpy(static_cast<void*>(p), items_.data() + base, n * sizeof(Value));
    items_.resize(base);
    *out = Value::listRef({p, n});
    return {};
  }

  Status object(od::object& o, Value* out, int depth) {
    if (depth > kMaxNesting) return kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting);
    const size_t base = members_.size();
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;  // once an object grows large
    Status status;
    for (auto field : o) {
      od::field f;
      if (auto e = std::move(field).get(f)) { status = simdError(e); break; }
      std::string_view key;
      status = string(f.key().raw(), &key);
      if (!status) break;
      Value v;
      status = value(f.value(), &v, depth);
      if (!status) break;
      // Of duplicate keys the last wins.
      const size_t count = members_.size() - base;
      size_t found = SIZE_MAX;
      if (count <= 16) {
        for (size_t k = base; k < members_.size(); ++k) {
          const std::string_view other = members_[k].key;
          if (other.size() == key.size() && (key.empty() || (other[0] == key[0] && std::memcmp(other.data(), key.data(), key.size()) == 0))) {
            found = k;
            break;
          }
        }
      } else {
        if (!index) {
          index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
          for (size_t k = base; k < members_.size(); ++k) index->emplace(members_[k].key, k);
        }
        auto [it, inserted] = index->emplace(key, members_.size());
        if (!inserted) found = it->second;
      }
      if (found != SIZE_MAX) {
        members_[found].value = v;
      } else {
        members_.push_back({key, v});
      }
    }
    if (!status) { members_.resize(base); return status; }
    const size_t n = members_.size() - base;
    Member* p = arena_.allocateArray<Member>(n);
    if (n > 0) std::memcpy(static_cast<void*>(p), members_.data() + base, n * sizeof(Member));
    members_.resize(base);
    *out = Value::objectRef({p, n});
    return {};
  }

  Arena& arena_;
  std::string_view source_;
  bool pointIntoSource_;
  uintptr_t shift_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string scratch_;
};

// Parses `source`, whose buffer holds at least SIMDJSON_PADDING bytes past
// its end. On a failure while reading values, `where` (when given) is set
// to the offset in `source` the parser had reached.
Status parsePadded(od::parser& parser, Document& doc, std::string_view source, size_t capacity, bool pointIntoSource, Value* out,
                   std::optional<size_t>* where = nullptr) {
  if (auto e = parser.allocate(std::max<size_t>(source.size(), 64), kMaxNesting + 1)) return simdError(e);
  od::document d;
  if (auto e = parser.iterate(simdjson::padded_string_view(source.data(), source.size(), capacity)).get(d)) return simdError(e);
  Reader reader(doc.arena, source, pointIntoSource);
  Status s = reader.document(d, out);
  if (!s && where) {
    const char* loc = nullptr;
    if (d.current_location().get(loc) == simdjson::SUCCESS && loc >= source.data() && loc <= source.data() + source.size()) {
      *where = size_t(loc - source.data());
    } else {
      *where = source.size();  // the parser had reached the end
    }
  }
  return s;
}

// "MESSAGE at line L, column C" for the byte `offset` of `text` (columns count characters).
Error withPosition(const Error& e, std::string_view text, size_t offset) {
  std::string message = e.text();
  if (message.starts_with("unexpected end of input")) {
    // The parser stops where the structure began; the input ends after its last character.
    offset = text.find_last_not_of(" \t\r\n");
    offset = offset == std::string_view::npos ? 0 : offset + 1;
  }
  if (message.ends_with('.')) message.pop_back();
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return Error(fmt::format("{} at line {}, column {}", message, line, column));
}

// A big top-level array is read in pieces of about this size, so that the
// parser's index of the text (four bytes per token) stays small.
constexpr size_t kDefaultPieceSize = 4 << 20;

// The most threads that read the pieces of one document: each holds a
// parser, a copy of its piece and an arena whose last block is partly used.
constexpr size_t kMaxPieceWorkers = 8;

Status checkNesting(std::string_view text);

// What one stretch of a text holds of the structure around it, scanned
// from one of the two states the stretch can start in (outside or inside a
// string); depths are relative to its start, by the nesting check's rules.
struct StretchScan {
  // The first time the depth falls to a new lowest level: where (at the
  // closing bracket), the deepest level before that, and the first comma
  // seen at that level, if any. Level 0 (the start) comes first.
  struct Low {
    size_t reached;
    int deepestBefore;
    size_t comma = std::string_view::npos;
  };
  std::vector<Low> lows;
  int end = 0;      // the depth at the end
  int deepest = 0;  // the deepest level anywhere
  bool endsInString = false;
};

// The bytes a scan outside strings stops at: quotes, brackets and commas.
struct StructuralBytes {
  bool marks[256] = {};
  constexpr StructuralBytes() {
    for (char c : {'"', '[', ']', '{', '}', ','}) marks[static_cast<unsigned char>(c)] = true;
  }
};
constexpr StructuralBytes kStructural;

StretchScan scanStretch(std::string_view text, size_t from, size_t to, bool inString) {
  StretchScan scan;
  scan.lows.push_back({from, 0});
  const char* p = text.data();
  int depth = 0, lowest = 0;
  size_t i = from;
  for (;;) {
    if (inString) {
      // To the closing quote: the next quote after an even run of backslashes (those before `from` count too).
      for (;;) {
        const void* q = i < to ? std::memchr(p + i, '"', to - i) : nullptr;
        if (!q) {
          scan.end = depth;
          scan.deepest = std::max(scan.deepest, depth);
          scan.endsInString = true;
          return scan;
        }
        size_t j = size_t(static_cast<const char*>(q) - p), backslashes = 0;
        while (j > backslashes && p[j - backslashes - 1] == '\\') ++backslashes;
        i = j + 1;
        if (backslashes % 2 == 0) break;
      }
      inString = false;
    }
    for (; i < to; ++i) {
      const char c = p[i];
      if (!kStructural.marks[static_cast<unsigned char>(c)]) continue;
      if (c == '"') {
        ++i;
        inString = true;
        break;
      }
      if (c == '[' || c == '{') {
        if (++depth > scan.deepest) scan.deepest = depth;
      } else if (c == ']' || c == '}') {
        // Below kMaxNesting + 1 levels down every start depth has closed its array.
        if (--depth < lowest && (lowest = depth) >= -(kMaxNesting + 1)) scan.lows.push_back({i, scan.deepest});
      } else if (c == ',' && depth == lowest && size_t(-lowest) + 1 == scan.lows.size() && scan.lows.back().comma == std::string_view::npos) {
        scan.lows.back().comma = i;
      }
    }
    if (!inString) break;
  }
  scan.end = depth;
  return scan;
}

// The offsets of the commas that split the top-level array whose bracket
// is at `open` into pieces of about `pieceSize`: the first comma between
// items in each stretch of that size. Empty when the text is not shaped so
// or nests deeper than kMaxNesting (the whole-text reader then reports what
// is wrong). Brackets nest within a piece as deep as in the whole text, so
// pieces need no check of their own.
//
// The stretches are scanned on all processors from both states each can
// start in; the state the one before it ends in then picks the right scan.
std::vector<size_t> splitPoints(std::string_view text, size_t open, size_t pieceSize) {
  const size_t from = open + 1;
  const size_t stretches = (text.size() - from + pieceSize - 1) / pieceSize;
  std::vector<StretchScan> outside(stretches), inside(stretches);
  parallel::forEach(stretches, parallel::availableWorkers(), [&](size_t k) {
    const size_t start = from + k * pieceSize, end = std::min(text.size(), start + pieceSize);
    outside[k] = scanStretch(text, start, end, false);
    inside[k] = scanStretch(text, start, end, true);
  });
  std::vector<size_t> cuts;
  int depth = 1;  // inside the top-level array
  bool inString = false;
  for (size_t k = 0; k < stretches; ++k) {
    const StretchScan& scan = inString ? inside[k] : outside[k];
    // The comma between items is the first at depth 1, relative level 1 - depth.
    const size_t itemLevel = size_t(depth - 1);
    if (size_t(depth) < scan.lows.size()) {
      // The array closes in this stretch.
      const StretchScan::Low& close = scan.lows[size_t(depth)];
      if (depth + close.deepestBefore > kMaxNesting) return {};
      if (scan.lows[itemLevel].comma != std::string_view::npos) cuts.push_back(scan.lows[itemLevel].comma);
      if (!checkNesting(text.substr(close.reached + 1))) return {};
      return cuts;
    }
    if (depth + scan.deepest > kMaxNesting) return {};
    if (itemLevel < scan.lows.size() && scan.lows[itemLevel].comma != std::string_view::npos) cuts.push_back(scan.lows[itemLevel].comma);
    depth += scan.end;
    inString = scan.endsInString;
  }
  return {};  // the array is not closed
}

// What the values of a document read in pieces point into: the text and
// the arenas of the threads that read the pieces.
struct PieceStorage {
  std::shared_ptr<const std::string> text;
  std::vector<std::unique_ptr<Arena>> arenas;
};

// A top-level array cut between its items: piece k runs from its opening
// bracket or the comma before its first item to the comma after its last
// item (the last piece to the end of the text).
struct Pieces {
  std::string_view text;
  size_t open = 0;
  std::vector<size_t> cuts;

  size_t count() const { return cuts.size() + 1; }
  size_t start(size_t k) const { return k == 0 ? open : cuts[k - 1]; }
  size_t end(size_t k) const { return k + 1 == count() ? text.size() : cuts[k] + 1; }
};

std::optional<Pieces> cutPieces(std::string_view text, size_t pieceSize) {
  const size_t open = text.find_first_not_of(" \t\r\n");
  if (text.size() <= 2 * pieceSize || open >= text.size() || text[open] != '[') return std::nullopt;
  Pieces p{.text = text, .open = open, .cuts = splitPoints(text, open, pieceSize)};
  if (p.cuts.empty()) return std::nullopt;
  return p;
}

// The parser and buffer of one thread reading pieces.
struct PieceReader : RunScratch {
  od::parser parser;
  std::string buffer;
};

// Reads piece k of `pieces` into `items`: the piece is copied, its bounding
// commas turned into brackets, and read as a document of its own. Strings
// without escapes point into the text, the others into `arena`.
Status readPiece(const Pieces& pieces, size_t k, PieceReader& scratch, Arena& arena, std::vector<Value>& items) {
  const size_t start = pieces.start(k), end = pieces.end(k);
  const bool last = k + 1 == pieces.count();
  std::string& buffer = scratch.buffer;
  buffer.assign(pieces.text, start, end - start);
  buffer.front() = '[';
  if (!last) buffer.back() = ']';
  const size_t length = buffer.size();
  buffer.append(simdjson::SIMDJSON_PADDING, ' ');
  // The parser's buffers grow with the longest piece this thread has read.
  if (scratch.parser.capacity() < std::max<size_t>(length, 64)) {
    if (auto e = scratch.parser.allocate(std::max<size_t>(length + length / 8, 64), kMaxNesting + 1)) return simdError(e);
  }
  Reader reader(arena, std::string_view(buffer.data(), length), true,
                reinterpret_cast<uintptr_t>(pieces.text.data() + start) - reinterpret_cast<uintptr_t>(buffer.data()));
  od::document d;
  if (auto e = scratch.parser.iterate(simdjson::padded_string_view(buffer.data(), length, buffer.size())).get(d)) return simdError(e);
  auto count = reader.topLevelItems(d, items);
  if (!count) return std::move(count).error();
  if (*count == 0) return errorf("empty element in an array");
  return {};
}

struct PieceResult {
  std::vector<Value> items;
  std::optional<Error> error;
};

// Reads the pieces of the top-level array of `storage.text` on every
// processor. Strings point into the text.
Status parsePieces(PieceStorage& storage, const Pieces& pieces, Document& doc, Value* out) {
  const size_t count = pieces.count();
  std::vector<PieceResult> results(count);
  const unsigned workers = unsigned(std::min<size_t>({parallel::availableWorkers(), kMaxPieceWorkers, count}));
  for (unsigned w = 0; w < workers; ++w) storage.arenas.push_back(std::make_unique<Arena>());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto pieceWork = [&](unsigned w) {
    PieceReader scratch;
    for (size_t k; !failed && (k = next.fetch_add(1)) < count;) {
      PieceResult& result = results[k];
      if (Status s = readPiece(pieces, k, scratch, *storage.arenas[w], result.items); !s) {
        result.error = std::move(s).error();
        failed = true;
      }
    }
  };
  // A worker that runs out of memory fails the read instead of ending the process.
  std::atomic<bool> outOfMemory{false};
  auto work = [&](unsigned w) {
    try {
      pieceWork(w);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    // Without more threads the ones running take the remaining pieces.
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& t : threads) t.join();

  if (outOfMemory) return Error(ErrorKind::kTooLarge, "out of memory");
  size_t total = 0;
  for (const PieceResult& r : results) {
    if (r.error) return *r.error;
    total += r.items.size();
  }
  Value* p = doc.arena.allocateArray<Value>(total);
  size_t at = 0;
  for (const PieceResult& r : results) {
    if (!r.items.empty()) std::memcpy(static_cast<void*>(p + at), r.items.data(), r.items.size() * sizeof(Value));
    at += r.items.size();
  }
  *out = Value::listRef({p, total});
  return {};
}

// Brackets nested deeper than kMaxNesting, outside strings, are refused
// before simdjson sees the text: its development checks (on in the
// sanitizer build) stop the process on such input instead of reporting it.
Status checkNesting(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (p[i]) {
      case '"':
        for (++i; i < n && p[i] != '"'; ++i) {
          if (p[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return {};
}

}  // namespace

Expected<Value> parseJSON(Document& doc, std::string_view text) {
  QV_TRY(checkNesting(text));
  thread_local od::parser parser;
  thread_local std::string padded;
  padded.assign(text);
  padded.append(simdjson::SIMDJSON_PADDING, ' ');
  Value v;
  Status s = parsePadded(parser, doc, std::string_view(padded.data(), text.size()), padded.size(), false, &v);
  if (padded.capacity() > (1 << 20)) {
    padded = std::string();
    parser = od::parser();
  }
  if (!s) return std::move(s).error();
  return v;
}

std::optional<ListRuns> readJSONListRuns(std::string_view text, size_t pieceSize) {
  std::optional<Pieces> cut = cutPieces(text, pieceSize);
  if (!cut) return std::nullopt;
  auto pieces = std::make_shared<const Pieces>(std::move(*cut));
  ListRuns runs;
  runs.count = pieces->count();
  runs.checkFirst = false;
  runs.scratch = [] { return std::make_unique<PieceReader>(); };
  runs.read = [pieces](size_t run, RunScratch& scratch, Arena& arena, std::vector<Value>& items) {
    return readPiece(*pieces, run, static_cast<PieceReader&>(scratch), arena, items);
  };
  return runs;
}

Expected<Document> readJSON(std::string content) { return readJSONInPieces(std::move(content), kDefaultPieceSize); }

Expected<Document> readJSONInPieces(std::string content, size_t pieceSize) {
  const size_t size = content.size();
  if (std::optional<Pieces> pieces = cutPieces(content, pieceSize)) {
    auto storage = std::make_shared<PieceStorage>();
    storage->text = std::make_shared<const std::string>(std::move(content));
    pieces->text = *storage->text;
    Document doc;
    Value root;
    if (parsePieces(*storage, *pieces, doc, &root)) {
      doc.root = root;
      doc.backing = storage;
      return doc;
    }
    // Whatever went wrong, the whole-text reader reports it as it would for any text.
    content = *storage->text;
  }
  QV_TRY(checkNesting(content));
  // simdjson reads up to SIMDJSON_PADDING bytes past the end of the text.
  auto source = std::make_shared<std::string>(std::move(content));
  source->resize(size + simdjson::SIMDJSON_PADDING, ' ');
  Document doc;
  doc.backing = source;
  Value root;
  od::parser parser;
  std::optional<size_t> where;
  const std::string_view text(source->data(), size);
  if (Status s = parsePadded(parser, doc, text, source->size(), true, &root, &where); !s) {
    if (where) return withPosition(s.error(), text, *where);
    return std::move(s).error();
  }
  doc.root = root;
  return doc;
}

}  // namespace converter

#include "converter/value/yaml_reader.h"

#include "base/parallel.h"
#include "converter/value/text_output.h"
#include "converter/value/yaml_scalars.h"
#include "text/utf8.h"

#include <libfyaml.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace converter {

namespace {

// Aliases may expand the document to this many nodes beyond ten per parsed
// node, and to this many bytes of scalar text beyond ten per byte of the
// input (literal text never comes to more than the input).
constexpr uint64_t kAliasAllowance = 1000000;
constexpr uint64_t kAliasRatio = 10;
constexpr uint64_t kAliasByteAllowance = uint64_t{16} << 20;
constexpr uint64_t kSaturated = uint64_t(1) << 62;

uint64_t addSaturated(uint64_t a, uint64_t b) { return a + b > kSaturated || a + b < a ? kSaturated : a + b; }

std::string_view tokenText(fy_token* token) {
  if (!token) return {};
  size_t len = 0;
  const char* text = fy_token_get_text(token, &len);
  return text ? std::string_view(text, len) : std::string_view();
}

struct Position {
  int line = 0, column = 0;
};

Position positionOf(fy_event* e) {
  const fy_mark* m = fy_event_start_mark(e);
  return m ? Position{m->line + 1, m->column + 1} : Position{};
}

Error at(Position p, Error cause) {
  if (p.line == 0) return cause;
  return Error(cause.kind(), fmt::format("line {}, column {}: {}", p.line, p.column, cause.text()), cause.errnum());
}

// libfyaml reports "<source>:LINE:COLUMN: error: MESSAGE"; keep the position and the message.
Error libraryError(const std::string& diagnostics) {
  size_t e = diagnostics.find(": error: ");
  if (e == std::string::npos) return errorf("invalid YAML");
  size_t end = diagnostics.find('\n', e);
  std::string message = diagnostics.substr(e + 9, end == std::string::npos ? std::string::npos : end - e - 9);
  size_t colon2 = diagnostics.rfind(':', e - 1);
  size_t colon1 = colon2 == std::string::npos || colon2 == 0 ? std::string::npos : diagnostics.rfind(':', colon2 - 1);
  if (colon1 != std::string::npos) {
    std::string line = diagnostics.substr(colon1 + 1, colon2 - colon1 - 1);
    std::string column = diagnostics.substr(colon2 + 1, e - colon2 - 1);
    if (!line.empty() && !column.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
        column.find_first_not_of("0123456789") == std::string::npos) {
      return Error(fmt::format("line {}, column {}: {}", line, column, message));
    }
  }
  return Error(message);
}

bool isScalarKind(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Object:
    case Value::Kind::Mapping: return false;
    default: return true;
  }
}

bool keyEquals(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Absent: return true;
    case Value::Kind::Boolean: return a.asBool() == b.asBool();
    case Value::Kind::String: return a.asString() == b.asString();
    case Value::Kind::Integer: return a.asInt() == b.asInt();
    case Value::Kind::Unsigned: return a.asUnsigned() == b.asUnsigned();
    case Value::Kind::Number: return a.asNumber() == b.asNumber() || (a.asNumber() != a.asNumber() && b.asNumber() != b.asNumber());
    default: return false;
  }
}

struct KeyHash {
  size_t operator()(const Value& v) const {
    switch (v.kind()) {
      case Value::Kind::String: return std::hash<std::string_view>()(v.asString());
      case Value::Kind::Boolean: return v.asBool() ? 1 : 2;
      case Value::Kind::Integer: return std::hash<int64_t>()(v.asInt());
      case Value::Kind::Unsigned: return std::hash<uint64_t>()(v.asUnsigned());
      case Value::Kind::Number: return v.asNumber() == 0 ? 3 : std::hash<double>()(v.asNumber());
      default: return 4;
    }
  }
};
struct KeyEq {
  bool operator()(const Value& a, const Value& b) const { return keyEquals(a, b); }
};

std::string keyText(const Value& key) {
  if (key.kind() == Value::Kind::String) return fmt::format("\"{}\"", key.asString());
  return defaultText(key);
}

// What a node expands to: nodes, and bytes of scalar text (one more a node).
struct Expansion {
  uint64_t nodes = 1;
  uint64_t bytes = 1;
};

Expansion operator+(Expansion a, Expansion b) { return {addSaturated(a.nodes, b.nodes), addSaturated(a.bytes, b.bytes)}; }

// A scalar's expansion: its text (a string's bytes; a few for other scalars).
Expansion scalarExpansion(const Value& v) {
  return {1, 1 + (v.kind() == Value::Kind::String ? uint64_t{v.asString().size()} : uint64_t{8})};
}

struct Anchor {
  Value value;
  Expansion expanded;
};

struct Frame {
  bool mapping = false;
  size_t base = 0;
  std::string anchor;
  Expansion expanded;
  bool haveKey = false;
  bool keyIsMerge = false;
  Value key;
  Position keyPosition;
  Position start;
  std::vector<std::pair<Value, Position>> merges;
  std::unique_ptr<std::unordered_map<Value, size_t, KeyHash, KeyEq>> index;
};

// The most bytes of scalar text aliases may expand a document of `size` bytes to.
uint64_t aliasByteBound(size_t size) { return addSaturated(kAliasByteAllowance, kAliasRatio * uint64_t{size}); }

class Builder {
 public:
  // Strings point into `source` when `pointIntoSource` (and they lie there),
  // else are copied into `arena`. A builder of a piece refuses aliases: their
  // anchor may lie in another piece, and their expansion counts against the
  // whole document's bounds, so the whole text is read instead.
  Builder(Arena& arena, std::string_view source, bool pointIntoSource, bool piece = false)
      : arena_(arena), source_(source), pointIntoSource_(pointIntoSource), piece_(piece),
        maxBytes_(aliasByteBound(source.size())) {}

  // Consumes one event; sets done once the first document is complete.
  Status event(fy_event* e) {
    switch (e->type) {
      case FYET_DOCUMENT_END:
      case FYET_STREAM_END:
        done_ = true;
        return {};
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        if (stack_.size() >= size_t(kMaxNesting)) return at(positionOf(e), kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting));
        ++nodes_;
        Frame f;
        f.mapping = e->type == FYET_MAPPING_START;
        f.base = f.mapping ? pairs_.size() : items_.size();
        f.anchor = std::string(tokenText(f.mapping ? e->mapping_start.anchor : e->sequence_start.anchor));
        f.start = positionOf(e);
        stack_.push_back(std::move(f));
        return {};
      }
      case FYET_SEQUENCE_END: {
        Frame& f = stack_.back();
        const size_t n = items_.size() - f.base;
        Value* p = arena_.allocateArray<Value>(n);
        if (n > 0) std::memcpy(static_cast<void*>(p), items_.data() + f.base, n * sizeof(Value));
        items_.resize(f.base);
        Value v = Value::listRef({p, n});
        return finish(v, positionOf(e));
      }
      case FYET_MAPPING_END: {
        Value v;
        QV_TRY(buildMapping(&v));
        return finish(v, positionOf(e));
      }
      case FYET_SCALAR: {
        ++nodes_;
        Value v;
        bool merge = false;
        QV_TRY(scalar(e, &v, &merge));
        std::string_view anchor = tokenText(e->scalar.anchor);
        const Expansion expansion = scalarExpansion(v);
        if (!anchor.empty()) anchors_[std::string(anchor)] = Anchor{v, expansion};
        return deliver(v, expansion, merge, positionOf(e));
      }
      case FYET_ALIAS: {
        if (piece_) return errorf("an alias in a piece");
        std::string_view name = tokenText(e->alias.anchor);
        auto it = anchors_.find(std::string(name));
        if (it == anchors_.end()) return at(positionOf(e), errorf("unknown anchor \"{}\"", name));
        return deliver(it->second.value, it->second.expanded, false, positionOf(e));
      }
      default:
        return {};
    }
  }

  bool done() const { return done_; }
  Value root() const { return root_; }

 private:
  Status finish(Value v, Position end) {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{v, f.expanded};
    return deliver(v, f.expanded, false, end.line ? f.start : end);
  }

  Status deliver(Value v, Expansion expanded, bool mergeKey, Position pos) {
    if (stack_.empty()) {
      root_ = v;
      return {};
    }
    Frame& parent = stack_.back();
    parent.expanded = parent.expanded + expanded;
    if (parent.expanded.nodes > kAliasAllowance + kAliasRatio * nodes_) {
      return at(pos, kindError(ErrorKind::kTooLarge, "aliases expand the document too far"));
    }
    // Every node ends up counted in the root's frame, so bounding each frame
    // bounds the document (the values are shared, never copied, meanwhile).
    if (parent.expanded.bytes > maxBytes_) {
      return at(pos, kindError(ErrorKind::kTooLarge, "too large: aliases expand the document past {} bytes", maxBytes_));
    }
    if (!parent.mapping) {
      items_.push_back(v);
      return {};
    }
    if (!parent.haveKey) {
      if (!isScalarKind(v)) return at(pos, errorf("a mapping key must be a scalar"));
      parent.haveKey = true;
      parent.key = v;
      parent.keyIsMerge = mergeKey;
      parent.keyPosition = pos;
      return {};
    }
    parent.haveKey = false;
    if (parent.keyIsMerge) {
      parent.merges.emplace_back(v, parent.keyPosition);
      return {};
    }
    if (findKey(parent, parent.key) != SIZE_MAX) {
      return at(parent.keyPosition, errorf("duplicate mapping key {}", keyText(parent.key)));
    }
    addPair(parent, parent.key, v);
    return {};
  }

  size_t findKey(Frame& f, const Value& key) {
    const size_t count = pairs_.size() - f.base;
    if (count <= 16 && !f.index) {
      for (size_t k = f.base; k < pairs_.size(); ++k) {
        if (keyEquals(pairs_[k].key, key)) return k;
      }
      return SIZE_MAX;
    }
    if (!f.index) {
      f.index = std::make_unique<std::unordered_map<Value, size_t, KeyHash, KeyEq>>();
      for (size_t k = f.base; k < pairs_.size(); ++k) f.index->emplace(pairs_[k].key, k);
    }
    auto it = f.index->find(key);
    return it == f.index->end() ? SIZE_MAX : it->second;
  }

  void addPair(Frame& f, const Value& key, const Value& value) {
    if (f.index) f.index->emplace(key, pairs_.size());
    pairs_.push_back({key, value});
  }

  Status mergeFrom(Frame& f, const Value& source, Position pos) {
    if (source.kind() == Value::Kind::Object) {
      for (const Member& m : source.members()) {
        Value key = Value::stringRef(m.key);
        if (findKey(f, key) == SIZE_MAX) addPair(f, key, m.value);
      }
      return {};
    }
    if (source.kind() == Value::Kind::Mapping) {
      for (const Pair& p : source.pairs()) {
        if (findKey(f, p.key) == SIZE_MAX) addPair(f, p.key, p.value);
      }
      return {};
    }
    return at(pos, errorf("a merge key needs a mapping or a list of mappings"));
  }

  Status buildMapping(Value* out) {
    Frame& f = stack_.back();
    // Explicit keys win over merged ones; of the merged, the earlier wins.
    for (const auto& [source, pos] : f.merges) {
      if (source.kind() == Value::Kind::List) {
        for (const Value& item : source.items()) QV_TRY(mergeFrom(f, item, pos));
      } else {
        QV_TRY(mergeFrom(f, source, pos));
      }
    }
    const size_t n = pairs_.size() - f.base;
    bool general = false;
    for (size_t k = f.base; k < pairs_.size(); ++k) {
      if (pairs_[k].key.kind() != Value::Kind::String) { general = true; break; }
    }
    if (general) {
      Pair* p = arena_.allocateArray<Pair>(n);
      if (n > 0) std::memcpy(static_cast<void*>(p), pairs_.data() + f.base, n * sizeof(Pair));
      *out = Value::mappingRef({p, n});
    } else {
      Member* p = arena_.allocateArray<Member>(n);
      for (size_t k = 0; k < n; ++k) {
        p[k].key = pairs_[f.base + k].key.asString();
        p[k].value = pairs_[f.base + k].value;
      }
      *out = Value::objectRef({p, n});
    }
    pairs_.resize(f.base);
    return {};
  }

  std::string_view keep(std::string_view text) {
    if (pointIntoSource_ && text.data() >= source_.data() && text.data() + text.size() <= source_.data() + source_.size()) return text;
    return arena_.copy(text);
  }

  Status scalar(fy_event* e, Value* out, bool* mergeKey) {
    size_t len = 0;
    const char* data = fy_token_get_text(e->scalar.value, &len);
    if (!data && len != 0) return at(positionOf(e), errorf("cannot read a scalar"));
    std::string_view text = data ? std::string_view(data, len) : std::string_view();
    const bool plain = fy_token_scalar_style(e->scalar.value) == FYSS_PLAIN;
    std::string_view tag = tokenText(e->scalar.tag);
    *mergeKey = plain && tag.empty() && text == "<<";
    if (tag.empty() && plain) return typed(resolvePlainScalar(text), text, out);
    constexpr std::string_view kCore = "tag:yaml.org,2002:";
    if (!tag.starts_with(kCore)) {
      *out = Value::stringRef(keep(text));
      return {};
    }
    std::string_view name = tag.substr(kCore.size());
    PlainScalar r = resolvePlainScalar(text);
    using K = PlainScalar::Kind;
    bool ok = true;
    if (name == "null") ok = r.kind == K::Null;
    else if (name == "bool") ok = r.kind == K::Boolean;
    else if (name == "int") ok = r.kind == K::Integer || r.kind == K::Unsigned;
    else if (name == "float") {
      ok = r.kind == K::Number || r.kind == K::Integer || r.kind == K::Unsigned;
      if (r.kind == K::Integer) r = PlainScalar{K::Number, false, 0, 0, double(r.integer)};
      if (r.kind == K::Unsigned) r = PlainScalar{K::Number, false, 0, 0, double(r.unsignedInteger)};
    } else {
      r.kind = K::String;  // !!str, !!binary, !!timestamp and the rest keep their text
    }
    if (!ok) return at(positionOf(e), errorf("cannot read \"{}\" as !!{}", text.substr(0, 64), name));
    return typed(r, text, out);
  }

  Status typed(const PlainScalar& r, std::string_view text, Value* out) {
    switch (r.kind) {
      case PlainScalar::Kind::String: *out = Value::stringRef(keep(text)); break;
      case PlainScalar::Kind::Null: *out = Value::absent(); break;
      case PlainScalar::Kind::Boolean: *out = Value::boolean(r.boolean); break;
      case PlainScalar::Kind::Integer: *out = Value::integer(r.integer); break;
      case PlainScalar::Kind::Unsigned: *out = Value::unsignedInteger(r.unsignedInteger); break;
      case PlainScalar::Kind::Number: *out = Value::number(r.number); break;
    }
    return {};
  }

  Arena& arena_;
  std::string_view source_;
  bool pointIntoSource_;
  bool piece_;
  std::vector<Frame> stack_;
  std::vector<Value> items_;
  std::vector<Pair> pairs_;
  std::unordered_map<std::string, Anchor> anchors_;
  uint64_t nodes_ = 0;
  uint64_t maxBytes_;
  Value root_;
  bool done_ = false;
};

// libfyaml tokenises a whole flow collection before it reports its first
// event, which for a long run of "[" costs hundreds of bytes per bracket. A
// quick look at the bracket depth (outside quotes and comments) refuses such
// input before the parser sees it.
bool flowTooDeep(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (quote == '"' && c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    const bool afterSpace = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' || text[i - 1] == '\r';
    const bool afterIndicator = afterSpace || text[i - 1] == '[' || text[i - 1] == '{' || text[i - 1] == ',' || text[i - 1] == ':';
    switch (c) {
      case '#':
        if (afterSpace) {
          size_t end = text.find('\n', i);
          i = end == std::string_view::npos ? text.size() : end;
        }
        break;
      case '"':
      case '\'':
        if (afterIndicator) quote = c;
        break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

void collectDiagnostics(fy_diag*, void* user, const char* buf, size_t len) {
  auto* text = static_cast<std::string*>(user);
  if (text->size() < 4096) text->append(buf, len);
}

// What is checked before libfyaml sees a text.
Status screen(std::string_view text) {
  // libfyaml can loop forever on bytes that are not UTF-8; refuse them first.
  if (!text::isValidUtf8(text)) return errorf("the text is not valid UTF-8");
  if (flowTooDeep(text)) return kindError(ErrorKind::kTooLarge, "nested deeper than {} levels", kMaxNesting);
  // Control characters may not stand in YAML text; libfyaml would stop reading at a NUL.
  for (size_t i = 0, line = 1, lineStart = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') { ++line; lineStart = i + 1; continue; }
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      return errorf("line {}, column {}: control character U+{:04X} is not allowed", line, i - lineStart + 1, unsigned(c));
    }
  }
  return {};
}

// The error of a parser that stopped on a fault. The parser is left, not
// destroyed: after some faults libfyaml 0.7 tears down an indentation stack it
// has damaged and crashes ("? 2:" then a tab and "|"), while what is left
// comes to a few kilobytes whatever the text.
Error abandon(std::unique_ptr<fy_parser, void (*)(fy_parser*)>& parser, const std::string& diagnostics) {
  (void)parser.release();
  return libraryError(diagnostics);
}

// Parses `text` into `builder`: its first document, then the rest of the
// stream, which must be YAML too (text after the root node is never
// silently dropped). With `oneDocument` the stream may hold no other.
Status run(std::string_view text, Builder& builder, bool oneDocument) {
  QV_TRY(screen(text));
  std::string diagnostics;
  fy_diag_cfg diagConfig;
  fy_diag_cfg_default(&diagConfig);
  diagConfig.fp = nullptr;
  diagConfig.output_fn = collectDiagnostics;
  diagConfig.user = &diagnostics;
  diagConfig.colorize = false;
  diagConfig.show_source = false;
  std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&diagConfig), fy_diag_destroy);
  if (!diag) return errorf("cannot start the YAML parser");

  fy_parse_cfg config{};
  config.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_AUTO);
  config.diag = diag.get();
  std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&config), fy_parser_destroy);
  if (!parser) return errorf("cannot start the YAML parser");
  // An empty string would make libfyaml read nothing at all; give it an empty stream instead.
  static const char kEmpty[] = "";
  if (fy_parser_set_string(parser.get(), text.empty() ? kEmpty : text.data(), text.size()) != 0) {
    return errorf("cannot start the YAML parser");
  }

  while (!builder.done()) {
    fy_event* e = fy_parser_parse(parser.get());
    if (!e) {
      if (fy_parser_get_stream_error(parser.get())) return abandon(parser, diagnostics);
      break;
    }
    Status s = builder.event(e);
    fy_parser_event_free(parser.get(), e);
    QV_TRY(s);
  }
  for (bool end = false; !end;) {
    fy_event* e = fy_parser_parse(parser.get());
    if (!e) {
      if (fy_parser_get_stream_error(parser.get())) return abandon(parser, diagnostics);
      break;
    }
    end = e->type == FYET_STREAM_END;
    const bool another = e->type == FYET_DOCUMENT_START;
    fy_parser_event_free(parser.get(), e);
    if (another && oneDocument) return errorf("a second document in a piece");
  }
  return {};
}

Status parse(Document& doc, std::string_view text, bool pointIntoSource, Value* out) {
  Builder builder(doc.arena, text, pointIntoSource);
  QV_TRY(run(text, builder, false));
  *out = builder.root();
  return {};
}

// --- Reading a long top-level block sequence in pieces ---
//
// A document whose root is a block sequence at the start of its lines is
// cut at lines that start an item ("- " or "-" alone at column 0). Each
// piece is read as a document of its own and the items joined in order.
// Such a line closes every block node of the item before it, as the end of
// a piece does; a quoted scalar or flow collection running across the cut
// leaves its piece unclosed, which fails that piece. Any piece that fails
// (or holds an alias, whose anchor may lie in another piece) sends the
// whole text to the one parse, which then says what is wrong. Cuts stop at
// the first other line at column 0 ("---", "...", a directive, a node that
// is no item): what follows belongs to the last piece, which reads the rest
// of the stream as the one parse does.

// Texts from this size on are read in pieces of about this size.
constexpr size_t kPieceSize = 1 << 20;

bool lineEnd(std::string_view text, size_t i) { return i == text.size() || text[i] == '\n' || text[i] == '\r'; }

bool itemStart(std::string_view text, size_t i) {
  return text[i] == '-' && (lineEnd(text, i + 1) || text[i + 1] == ' ');
}

// Where the root sequence's first item starts, when only blank lines,
// comments and one bare "---" come before it (no directive, no tag, no
// byte order mark); npos otherwise.
size_t sequenceStart(std::string_view text) {
  bool started = false;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::string_view::npos;  // a line break of its own
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') {
    } else if (itemStart(text, i)) {
      return i;
    } else if (!started && line.starts_with("---") && line.find_first_not_of(" \t", 3) == std::string_view::npos) {
      started = true;
    } else {
      return std::string_view::npos;
    }
    i = end + 1;
  }
  return std::string_view::npos;
}

// What a stretch of the text holds: the first line in it that starts an
// item, and the first where cuts stop: a line at column 0 that is neither
// an item, a comment nor blank, or one after a carriage return alone (a
// line break too, which the scan does not follow).
struct StretchLines {
  size_t item = std::string_view::npos;
  size_t marker = std::string_view::npos;
};

StretchLines scanLines(std::string_view text, size_t from, size_t to) {
  StretchLines found;
  const char* p = text.data();
  for (size_t i = from; i < to;) {
    const void* cr = std::memchr(p + i, '\r', to - i);
    if (!cr) break;
    i = size_t(static_cast<const char*>(cr) - p) + 1;
    if (i >= text.size() || p[i] != '\n') {
      found.marker = i;
      to = i;
      break;
    }
  }
  for (size_t i = from; i < to;) {
    const void* nl = std::memchr(p + i, '\n', to - i);
    if (!nl) break;
    const size_t line = size_t(static_cast<const char*>(nl) - p) + 1;
    i = line;
    if (line >= text.size()) break;
    const char c = p[line];
    // Indented lines, blank lines and comments go on; an item starts; any
    // other line at column 0 may close what a cut would not (a node of an
    // item's own, content libfyaml reads differently before the end of the
    // text, a document marker), and cuts stop there.
    if (c == ' ' || c == '\n' || c == '#' || (c == '\r' && line + 1 < text.size() && p[line + 1] == '\n')) continue;
    if (!itemStart(text, line)) {
      found.marker = line;
      break;
    }
    if (found.item == std::string_view::npos) found.item = line;
  }
  return found;
}

struct YAMLPieces {
  std::string_view text;
  std::vector<size_t> cuts;  // where pieces 1 ... count - 1 start

  size_t count() const { return cuts.size() + 1; }
  size_t start(size_t k) const { return k == 0 ? 0 : cuts[k - 1]; }
  size_t end(size_t k) const { return k + 1 == count() ? text.size() : cuts[k]; }
};

std::optional<YAMLPieces> cutPieces(std::string_view text, size_t pieceSize) {
  if (text.size() <= 2 * pieceSize) return std::nullopt;
  const size_t open = sequenceStart(text);
  if (open == std::string_view::npos) return std::nullopt;
  // Stretch k looks for the first item line after its start (each line
  // start is found from the line feed before it).
  const size_t from = open + 1;
  const size_t stretches = (text.size() - from + pieceSize - 1) / pieceSize;
  std::vector<StretchLines> lines(stretches);
  parallel::forEach(stretches, parallel::availableWorkers(), [&](size_t k) {
    const size_t start = from + k * pieceSize;
    lines[k] = scanLines(text, start - 1, std::min(text.size(), start + pieceSize - 1));
  });
  YAMLPieces pieces{.text = text};
  for (const StretchLines& l : lines) {
    if (l.item != std::string_view::npos && l.item < l.marker && (pieces.cuts.empty() || l.item > pieces.cuts.back())) {
      pieces.cuts.push_back(l.item);
    }
    if (l.marker != std::string_view::npos) break;
  }
  if (pieces.cuts.empty()) return std::nullopt;
  return pieces;
}

// Reads piece k into `items` (its strings in `arena` or the text).
//
// libfyaml reads some faulty text at the end of a stream as it would not
// before an item (a plain scalar where a key would be, say), so a piece
// other than the last is read up to and with the "-" that starts the next
// one: the parser then meets what the one parse meets there, and the empty
// item that "-" makes is left out.
Status readPiece(const YAMLPieces& pieces, size_t k, Arena& arena, std::vector<Value>& items) {
  const bool last = k + 1 == pieces.count();
  Builder builder(arena, pieces.text, true, true);
  QV_TRY(run(pieces.text.substr(pieces.start(k), pieces.end(k) - pieces.start(k) + (last ? 0 : 1)), builder, !last));
  const Value root = builder.root();
  if (root.kind() != Value::Kind::List || root.items().size() < (last ? 1u : 2u)) return errorf("a piece is not a list");
  std::span<const Value> read = root.items();
  if (!last) {
    if (!read.back().isAbsent()) return errorf("a piece does not end before an item");
    read = read.first(read.size() - 1);
  }
  items.insert(items.end(), read.begin(), read.end());
  return {};
}

// What the values of a document read in pieces point into: the text and
// the arenas of the threads that read the pieces.
struct PieceStorage {
  std::shared_ptr<const std::string> text;
  std::vector<std::unique_ptr<Arena>> arenas;
};

// Reads every piece on all processors and joins their items; false when
// one cannot be read this way (or memory ran out).
bool parsePieces(PieceStorage& storage, const YAMLPieces& pieces, Document& doc, Value* out) {
  const size_t count = pieces.count();
  std::vector<std::vector<Value>> results(count);
  const unsigned workers = unsigned(std::min<size_t>(parallel::availableWorkers(), count));
  for (unsigned w = 0; w < workers; ++w) storage.arenas.push_back(std::make_unique<Arena>());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<unsigned> worker{0};
  parallel::forEach(workers, workers, [&](size_t) {
    Arena& arena = *storage.arenas[worker.fetch_add(1)];
    try {
      for (size_t k; !failed && (k = next.fetch_add(1)) < count;) {
        if (!readPiece(pieces, k, arena, results[k])) failed = true;
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) return false;
  size_t total = 0;
  for (const std::vector<Value>& r : results) total += r.size();
  if (total > kMaxValueSize) return false;
  Value* p = doc.arena.allocateArray<Value>(total);
  size_t at = 0;
  for (const std::vector<Value>& r : results) {
    std::memcpy(static_cast<void*>(p + at), r.data(), r.size() * sizeof(Value));
    at += r.size();
  }
  *out = Value::listRef({p, total});
  return true;
}

}  // namespace

Expected<Value> parseYAML(Document& doc, std::string_view text) {
  Value v;
  QV_TRY(parse(doc, text, false, &v));
  return v;
}

Expected<Document> readYAML(std::string content) { return readYAMLInPieces(std::move(content), kPieceSize); }

Expected<Document> readYAMLInPieces(std::string content, size_t pieceSize) {
  auto source = std::make_shared<const std::string>(std::move(content));
  if (std::optional<YAMLPieces> pieces = cutPieces(*source, pieceSize)) {
    auto storage = std::make_shared<PieceStorage>();
    storage->text = source;
    Document doc;
    Value root;
    if (parsePieces(*storage, *pieces, doc, &root)) {
      doc.root = root;
      doc.backing = storage;
      return doc;
    }
  }
  Document doc;
  doc.backing = source;
  Value root;
  QV_TRY(parse(doc, *source, true, &root));
  doc.root = root;
  return doc;
}

std::optional<ListRuns> readYAMLListRuns(std::string_view text, size_t pieceSize) {
  std::optional<YAMLPieces> cut = cutPieces(text, pieceSize);
  if (!cut) return std::nullopt;
  auto pieces = std::make_shared<const YAMLPieces>(std::move(*cut));
  ListRuns runs;
  runs.count = pieces->count();
  runs.checkFirst = false;
  runs.scratch = [] { return std::make_unique<RunScratch>(); };
  runs.read = [pieces](size_t run, RunScratch&, Arena& arena, std::vector<Value>& items) {
    return readPiece(*pieces, run, arena, items);
  };
  return runs;
}

}  // namespace converter

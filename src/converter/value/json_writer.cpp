#include "converter/value/json_writer.h"

#include "converter/value/list_runs.h"
#include "converter/value/refusal_walk.h"
#include "converter/value/text_output.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace converter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied as they stand: controls, '"', '\' and non-ASCII.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    for (int c = 0x80; c < 0x100; ++c) special[c] = true;
    special[int('"')] = special[int('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

// Non-zero when some byte of `w` may be special in kEscape (never zero when one is).
uint64_t mayBeSpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has = [&](unsigned char c) {
    const uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
  };
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;  // a byte under 0x20
  return below | (w & kHigh) | has('"') | has('\\');
}

// The longest result, "-9223372036854775808", has 20 characters, so the buffer always suffices and
// the conversion's error code need not be read. The same holds for the unsigned form.
void appendInteger(std::string& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

// To be called only with a mapping or a non-finite number, since whatever is not a mapping is read
// with asNumber.
Error cannotHold(const Value& v) {
  if (v.kind() == Value::Kind::Mapping) return errorf("JSON cannot hold a mapping whose keys are not all strings");
  std::string text;
  appendGeneral(text, v.asNumber());
  return errorf("JSON cannot hold the number {}", text);
}

class Writer {
 public:
  // With a sink, `out` must be that sink's own text(), as the callers below pass it. A null sink
  // turns off both spilling and threads. Both objects are only referred to and must outlive the
  // writer.
  Writer(std::string& out, OutputText* sink, bool indent) : out_(out), sink_(sink), indent_(indent) {}

  // The items of a run of a top-level list, each after its separator.
  Status runItems(std::span<const Value> items, bool firstRun) {
    for (size_t i = 0; i < items.size(); ++i) {
      // Only the very first item of the list goes without a comma. Later runs start with one, so
      // their texts can be joined as they are: "\n  1,\n  2" and then ",\n  3".
      if (i > 0 || !firstRun) out_ += ',';
      newline(1);
      QV_TRY(value(items[i], 1));
    }
    return {};
  }

  // `depth` is the level of `v` itself, 0 at the top; it sets the indentation and is checked
  // against kMaxNesting.
  Status value(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Absent: out_ += "null"; return {};
      case Value::Kind::Boolean: out_ += v.asBool() ? "true" : "false"; return {};
      case Value::Kind::String: appendJSONString(out_, v.asString()); return {};
      case Value::Kind::Integer: appendInteger(out_, v.asInt()); return {};
      case Value::Kind::Unsigned: appendUnsigned(out_, v.asUnsigned()); return {};
      case Value::Kind::Number:
        // Must come before appendJSONNumber, which requires a finite number.
        if (!std::isfinite(v.asNumber())) return cannotHold(v);
        appendJSONNumber(out_, v.asNumber());
        return {};
      case Value::Kind::DateTime:
        out_ += '"';
        out_ += v.asDateTime().rfc3339();
        out_ += '"';
        return {};
      case Value::Kind::List: return list(v, depth);
      case Value::Kind::Object: return object(v, depth);
      case Value::Kind::Mapping: return cannotHold(v);
    }
    return {};
  }

 private:
  Status tooDeep() { return kindError(ErrorKind::kTooLarge, "JSON value nested deeper than {} levels", kMaxNesting); }

  // Does nothing in compact form, so the same layout code serves both forms. Depth 2 gives a line
  // feed and four spaces.
  void newline(int depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  Status list(const Value& v, int depth) {
    auto items = v.items();
    if (items.empty()) { out_ += "[]"; return {}; }
    // Checked after the empty case, so "[]" may stand one level deeper than a list with items.
    // `refused` tests in the same order.
    if (depth >= kMaxNesting) return tooDeep();
    out_ += '[';
    if (sink_ && items.size() >= kParallelItems) {
      QV_TRY(itemsInPieces(items, depth));
    } else {
      QV_TRY(itemRange(items, 0, items.size(), depth));
    }
    newline(depth);
    out_ += ']';
    return {};
  }

  // The items [from, to) of a list at `depth`, each after its separator.
  Status itemRange(std::span<const Value> items, size_t from, size_t to, int depth) {
    for (size_t i = from; i < to; ++i) {
      // `i` counts in the whole list, not in the piece: a piece that starts at item 500 begins
      // with a comma, and the pieces in order give the serial text.
      if (i > 0) out_ += ',';
      newline(depth + 1);
      QV_TRY(value(items[i], depth + 1));
      if (sink_) sink_->spillIfFull();
    }
    return {};
  }

  // A long list: runs of items are laid out on several threads.
  Status itemsInPieces(std::span<const Value> items, int depth) {
    return appendInPieces(items.size(), out_, *sink_, [&](size_t from, size_t to, std::string& text) {
      // Each piece has its own Writer, so `order_` is not shared between threads. Without a sink,
      // a long list nested in an item is laid out serially and starts no further threads.
      Writer w(text, nullptr, indent_);
      return w.itemRange(items, from, to, depth);
    });
  }

  Status object(const Value& v, int depth) {
    auto members = v.members();
    if (members.empty()) { out_ += "{}"; return {}; }
    if (depth >= kMaxNesting) return tooDeep();
    // Members in the order the source has them.
    out_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (i > 0) out_ += ',';
      newline(depth + 1);
      appendJSONString(out_, m.key);
      out_ += indent_ ? ": " : ":";
      QV_TRY(value(m.value, depth + 1));
      if (sink_) sink_->spillIfFull();
    }
    newline(depth);
    out_ += '}';
    return {};
  }

  // First bytes that differ settle the order without a full comparison. They are compared
  // unsigned, since a signed char would put 0xc3 before 'a'.
  static bool keyLess(const Member* a, const Member* b) {
    const std::string_view x = a->key, y = b->key;
    if (!x.empty() && !y.empty() && x[0] != y[0]) return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
    return x < y;
  }

  // Byte order of the keys; objects are small, so insertion sort unless they are not.
  static void sortByKey(const Member** p, size_t n) {
    if (n > 32) {
      std::sort(p, p + n, keyLess);
      return;
    }
    // Each pointer moves left past the greater keys: in col10, col2, col1 the last one passes
    // both. Equal keys keep their order here, which std::sort above does not promise.
    for (size_t i = 1; i < n; ++i) {
      const Member* m = p[i];
      size_t j = i;
      for (; j > 0 && keyLess(m, p[j - 1]); --j) p[j] = p[j - 1];
      p[j] = m;
    }
  }

  std::string& out_;
  OutputText* sink_;
  bool indent_;
  std::vector<const Member*> order_;
};

// What the JSON writer refuses: numbers that are not finite, and every general mapping.
struct JSONRefusals {
  static bool scalar(const Value& v) { return v.kind() == Value::Kind::Number && !std::isfinite(v.asNumber()); }
  static bool key(std::string_view) { return false; }
  static constexpr bool kMappings = true;
};

bool refused(const Value& v, int depth) { return refusedBy<JSONRefusals>(v, depth); }

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // The first byte that needs a look; a text without one goes out in one copy.
  size_t i = 0;
  for (uint64_t w; n - i >= 8; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (mayBeSpecial(w)) break;
  }
  while (i < n && !kEscape.special[p[i]]) ++i;
  if (i == n) {
    const size_t at = out.size();
    out.resize_and_overwrite(at + n + 2, [&](char* to, size_t) {
      to[at] = '"';
      if (n > 0) std::memcpy(to + at + 1, s.data(), n);
      to[at + n + 1] = '"';
      return at + n + 2;
    });
    return;
  }
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  while (i < n) {
    // Eight plain bytes at a time, then byte by byte from the first that may be special.
    for (uint64_t w; n - i >= 8; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (mayBeSpecial(w)) break;
    }
    if (i == n) break;
    unsigned char c = p[i];
    if (!kEscape.special[c]) { ++i; continue; }
    if (c >= 0x80) {
      char32_t cp;
      size_t len = text::utf8SequenceLength(s.substr(i), &cp);
      if (len > 0 && cp != 0x2028 && cp != 0x2029) { i += len; continue; }
      out.append(s.data() + run, i - run);
      if (len == 0) {
        out += "\\ufffd";
        i += 1;
      } else {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        i += len;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void appendJSONNumber(std::string& out, double d) {
  const double mag = std::fabs(d);
  char buf[64];
  // Zero is kept out so that it prints as "0" or "-0". Very large numbers must not reach the fixed
  // form: 1.5e300 would need 301 digits, more than `buf` holds.
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    // Shortest digits in exponent form, then drop the exponent's leading zeros.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    char* e = std::find(buf, r.ptr, 'e');
    out.append(buf, e + 2);  // mantissa, 'e' and the sign
    // to_chars writes at least two exponent digits, so 1e-7 arrives as "1e-07" and leaves as
    // "1e-7". The loop keeps the last digit.
    char* digits = e + 2;
    while (digits + 1 < r.ptr && *digits == '0') ++digits;
    out.append(digits, r.ptr);
    return;
  }
  // Without a precision this gives the shortest digits that read back as the same double. A whole
  // number gets no fraction: 30.0 becomes "30", which the reader takes as an integer.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

Status appendCompactJSON(std::string& out, const Value& v) {
  Writer w(out, nullptr, false);
  return w.value(v, 0);
}

Expected<std::string> toJSON(const Value& v) {
  OutputText text;
  Writer w(text.text(), &text, true);
  QV_TRY(w.value(v, 0));
  return text.take();
}

Status writeJSON(const Value& v, const std::string& path) {
  // A refused value fails before the file is touched (the in-memory run finds the error to report).
  if (refused(v, 0)) {
    auto text = toJSON(v);
    if (!text) return std::move(text).error();
  }
  return writeTextFile(path, [&](OutputText& text) -> Status {
    Writer w(text.text(), &text, true);
    QV_TRY(w.value(v, 0));
    text.text() += '\n';
    return Status();
  });
}

Expected<bool> writeJSONRuns(const ListRuns& runs, const std::string& path) {
  const RunLayout layout{
      .refused = [](const Value& item) { return refused(item, 1); },
      .items =
          [](size_t run, std::span<const Value> items, std::string& text) {
            Writer w(text, nullptr, true);
            return w.runItems(items, run == 0);
          },
      .head = "[",
      .tail = "\n]\n",
  };
  return writeListRuns(runs, layout, path);
}

}  // namespace converter

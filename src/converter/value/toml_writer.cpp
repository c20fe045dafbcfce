/*
 * Turns a generic value into TOML text, in memory or streamed to a file. Both entry points drive
 * one recursive writer, which appends to a string and, when streaming, empties it into the file at
 * line ends. Objects reached through tables become headed sections, while anything inside a list
 * or an inline object is written on one line. The writer keeps the current key path for the
 * headers and remembers whether a line has been written, which decides the blank lines. Nulls are
 * skipped and counted, and the first value that cannot be held stops the walk.
 */
#include "converter/value/toml_writer.h"

#include "base/files.h"
#include "converter/value/text_output.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <vector>

namespace converter {

namespace {

// Serves both as the file writer's buffer size and as the length at which gathered lines are
// handed over.
constexpr size_t kBufferSize = 4096;
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isBareKey(std::string_view key) {
  // An empty key has no bare form, so it ends up quoted as `""`.
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The whole text is checked before the opening quote, so a refused string adds nothing to `out`.
// Stretches that need no escape are copied in one go: `run` is the first byte not yet copied. For
// `a"b` the quote at index 1 flushes `a`, adds `\"` and moves `run` to 2, and the last append
// brings `b`.
Status appendString(std::string& out, std::string_view s) {
  if (!text::isValidUtf8(s)) return errorf("TOML cannot hold text that is not valid UTF-8");
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // `c` is unsigned, so the bytes of multi-byte characters, 0x80 and above, pass this test and
    // are copied as they are.
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHexUpper[c >> 4];
        out += kHexUpper[c & 0xF];
        break;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return {};
}

Status appendKey(std::string& out, std::string_view key) {
  if (isBareKey(key)) {
    out += key;
    return {};
  }
  return appendString(out, key);
}

void appendNumber(std::string& out, double d) {
  if (std::isnan(d)) { out += "nan"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-inf" : "inf"; return; }
  const size_t start = out.size();
  appendGeneral(out, d);
  // Keeps a whole double from reading back as an integer: `30` becomes `30.0`, while `1e+06`
  // already has an exponent. The search begins at `start` because `out` may hold points from
  // earlier text.
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

// An empty list does not count, as it has no element to carry a `[[...]]` header; it is written as
// `[]`. One element that is not an object sends the whole list to the inline form.
bool isTableList(const Value& v) {
  if (v.kind() != Value::Kind::List || v.items().empty()) return false;
  for (const Value& item : v.items()) {
    if (item.kind() != Value::Kind::Object) return false;
  }
  return true;
}

bool isSubTable(const Value& v) { return v.kind() == Value::Kind::Object || isTableList(v); }

bool keyLess(const Member* a, const Member* b) { return a->key < b->key; }

class Writer {
 public:
  Writer(std::string& out, std::function<Status()> drain, size_t* dropped)
      : out_(out), drain_(std::move(drain)), dropped_(dropped) {}

  // A value that is neither an object nor a list of objects is written bare, without key or
  // newline: the double 42 gives `42.0`.
  Status top(const Value& v) {
    if (v.isAbsent()) return drop();
    if (v.kind() == Value::Kind::Object) return table(v, 0);
    if (isTableList(v)) return errorf("only a table may stand at the top level of a TOML document");
    return value(v, 0);
  }

 private:
  Status tooDeep() { return kindError(ErrorKind::kTooLarge, "TOML value nested deeper than {} levels", kMaxNesting); }

  void indent(size_t levels) { out_.append(levels * 2, ' '); }

  // A null is left out, and counted.
  Status drop() {
    if (dropped_) ++*dropped_;
    return {};
  }

  Status value(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Absent: return drop();
      case Value::Kind::Boolean: out_ += v.asBool() ? "true" : "false"; return {};
      case Value::Kind::String: return appendString(out_, v.asString());
      case Value::Kind::Integer: {
        // The longest int64, -9223372036854775808, takes 20 characters, so the conversion always
        // fits.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        out_.append(buf, r.ptr);
        return {};
      }
      case Value::Kind::Unsigned:
        return errorf("TOML cannot hold the integer {}: it is above the signed 64-bit range", v.asUnsigned());
      case Value::Kind::Number: appendNumber(out_, v.asNumber()); return {};
      case Value::Kind::DateTime: out_ += v.asDateTime().rfc3339(); return {};
      case Value::Kind::List: {
        if (depth >= kMaxNesting) return tooDeep();
        out_ += '[';
        // A flag and not the index decides the comma, since skipped nulls take up indexes: [null,
        // 1] must give `[1]`.
        bool first = true;
        for (const Value& item : v.items()) {
          if (item.isAbsent()) {
            drop();
            continue;
          }
          if (!first) out_ += ", ";
          first = false;
          QV_TRY(value(item, depth + 1));
        }
        out_ += ']';
        return {};
      }
      case Value::Kind::Object: {
        if (depth >= kMaxNesting) return tooDeep();
        // Nulls are filtered out first, so that the index alone can place the commas below.
        std::vector<const Member*> sorted;
        for (const Member& m : v.members()) {
          if (!m.value.isAbsent()) sorted.push_back(&m);
          else drop();
        }
        out_ += '{';
        for (size_t i = 0; i < sorted.size(); ++i) {
          if (i > 0) out_ += ", ";
          QV_TRY(appendKey(out_, sorted[i]->key));
          out_ += " = ";
          QV_TRY(value(sorted[i]->value, depth + 1));
        }
        out_ += '}';
        return {};
      }
      case Value::Kind::Mapping: return errorf("TOML cannot hold a mapping whose keys are not all strings");
    }
    return {};
  }

  Status header(const char* open, const char* close) {
    // `path_` must not be empty here, or the subtraction would wrap around; `table` pushes a key
    // before every call that leads here. The path `a.b` is indented by one level, two spaces.
    indent(path_.size() - 1);
    out_ += open;
    for (size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) out_ += '.';
      QV_TRY(appendKey(out_, path_[i]));
    }
    out_ += close;
    out_ += '\n';
    return line();
  }

  // Hands finished lines to the file once a buffer's worth has gathered.
  Status line() {
    // A flag is needed because `out_` is emptied by each drain and so cannot tell whether anything
    // came before.
    wrote_ = true;
    if (drain_ && out_.size() >= kBufferSize) return drain_();
    return {};
  }

  // Plain members have to come before any sub-table: after a header, a `key = value` line would
  // belong to that sub-table and not to this one.
  Status table(const Value& v, int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    std::vector<const Member*> plain, subs;
    for (const Member& m : v.members()) {
      if (m.value.isAbsent()) {
        drop();
        continue;
      }
      (isSubTable(m.value) ? subs : plain).push_back(&m);
    }
    // Plain values first, then sub-tables, each in the order the source has them.
    for (const Member* m : plain) {
      indent(path_.size());
      QV_TRY(appendKey(out_, m->key));
      out_ += " = ";
      QV_TRY(value(m->value, depth + 1));
      out_ += '\n';
      QV_TRY(line());
    }
    for (const Member* m : subs) {
      path_.push_back(m->key);
      Status s = subTable(*m, depth);
      // Popped before the status is looked at, so the path is restored on failure too.
      path_.pop_back();
      QV_TRY(s);
    }
    return {};
  }

  Status subTable(const Member& m, int depth) {
    if (m.value.kind() == Value::Kind::Object) {
      // Only top-level tables get a blank line before them, whereas below each `[[...]]` block
      // gets one at any depth. Neither puts one at the start of the document.
      if (path_.size() == 1 && wrote_) out_ += '\n';
      QV_TRY(header("[", "]"));
      return table(m.value, depth + 1);
    }
    for (const Value& element : m.value.items()) {
      if (wrote_) out_ += '\n';
      QV_TRY(header("[[", "]]"));
      QV_TRY(table(element, depth + 1));
    }
    return {};
  }

  std::string& out_;
  std::function<Status()> drain_;
  size_t* dropped_;
  std::vector<std::string_view> path_;
  bool wrote_ = false;
};

}  // namespace

// With no drain the whole text stays in `out`. Dropped nulls are added to `*droppedNulls`, so the
// caller sets it to zero first.
Status appendTOML(std::string& out, const Value& v, size_t* droppedNulls) {
  Writer w(out, nullptr, droppedNulls);
  return w.top(v);
}

Status writeTOML(const Value& v, const std::string& path, size_t* droppedNulls) {
  auto file = files::StreamWriter::create(path, kBufferSize);
  if (!file) return std::move(file).error();
  std::string pending;
  // The writer appends to `pending` by reference, so clearing it here lets the next lines start
  // from an empty buffer.
  Writer w(pending, [&]() -> Status {
    Status s = file->write(pending);
    pending.clear();
    return s;
  }, droppedNulls);
  QV_TRY(w.top(v));
  // Writes what gathered after the last drain; a short document reaches the file only here.
  QV_TRY(file->write(pending));
  return file->close();
}

}  // namespace converter

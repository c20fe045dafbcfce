/*
 * Builds data values in arena memory and turns them into text. The Document methods take space
 * from the arena, copy handles into it and return a Value that points there, so the result is
 * valid until the arena is reset or destroyed. The arena cuts allocations off its newest block and
 * adds another when that runs short. For text, appendDefaultText walks a value recursively and
 * appends to one string, leaving floating-point numbers to appendGeneral and date-times to
 * rfc3339. The functions that return a string wrap the appending ones.
 */
#include "converter/value/value.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace converter {

namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kHugeBlock = 4 << 20;

// Rounds the start up and the end down to 2 MiB, so the advice covers only whole huge pages inside
// the block. A block of 4 MiB holds at least one wherever it starts. The result is ignored because
// the advice is only a hint.
void adviseHugePages(char* p, size_t size) {
  constexpr uintptr_t kHuge = 2 << 20;
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The shortest round-trip digits of a finite, non-zero |d| and its decimal
// exponent (the power of ten of the leading digit).
struct Digits {
  // Not NUL-terminated: only the first `count` characters are set. A double's shortest round-trip
  // form has at most 17 digits, so they fit.
  char digits[32];
  int count = 0;
  int exponent = 0;
};

Digits shortestDigits(double d) {
  char buf[64];
  // Without a precision this writes the shortest round-trip form: 1234.5 gives "1.2345e+03", hence
  // digits 12345 and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  if (p < res.ptr) {
    int exp = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over first.
    std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp);
    out.exponent = exp;
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  return out;
}

}  // namespace

void* Arena::allocate(size_t bytes, size_t align) {
  // An empty request still takes a byte, so even an empty list gets a non-null pointer.
  if (bytes == 0) bytes = 1;
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + bytes > left_) {
    // Blocks grow with the arena (up to 64 MiB) and big ones ask for huge
    // pages, which spares a big document most of its page faults.
    const size_t grown = kBlockSize << std::min<size_t>(blocks_.size() / 4, 6);
    // The extra `align` bytes leave room for the padding computed below, whatever address the new
    // block has. The unused tail of the previous block is given up.
    size_t size = std::max(grown, bytes + align);
    blocks_.emplace_back(new char[size]);
    if (size >= kHugeBlock) adviseHugePages(blocks_.back().get(), size);
    reserved_ += size;
    next_ = blocks_.back().get();
    left_ = size;
    pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  char* p = next_ + pad;
  next_ = p + bytes;
  left_ -= pad + bytes;
  return p;
}

void Arena::reset() {
  if (blocks_.empty()) return;
  // The old blocks are freed before the merged one is allocated, so both never exist together.
  // `reserved_` stays as it is, because the new block has exactly the size of the old ones
  // combined.
  if (blocks_.size() > 1) {
    blocks_.clear();
    blocks_.emplace_back(new char[reserved_]);
    if (reserved_ >= kHugeBlock) adviseHugePages(blocks_.back().get(), reserved_);
  }
  next_ = blocks_.back().get();
  left_ = reserved_;
}

std::string_view Arena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// Copies the handles only: text or nested items they point at must live as long as this document.
Value Document::list(std::span<const Value> items) {
  Value* p = arena.allocateArray<Value>(items.size());
  std::copy(items.begin(), items.end(), p);
  return Value::listRef({p, items.size()});
}

Value Document::object(std::span<const Member> members) {
  Member* p = arena.allocateArray<Member>(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    // Key text is copied, so callers may pass temporary keys; the member's value is copied as a
    // handle only.
    p[i].key = arena.copy(members[i].key);
    p[i].value = members[i].value;
  }
  return Value::objectRef({p, members.size()});
}

Value Document::mapping(std::span<const Pair> pairs) {
  Pair* p = arena.allocateArray<Pair>(pairs.size());
  std::copy(pairs.begin(), pairs.end(), p);
  return Value::mappingRef({p, pairs.size()});
}

Value Document::dateTime(const DateTime& dt) {
  DateTime* p = arena.allocateArray<DateTime>(1);
  *p = dt;
  return Value::dateTimeRef(p);
}

std::string DateTime::rfc3339() const {
  std::string out;
  if (hasDate()) out += fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
  if (hasDate() && hasTime()) out += 'T';
  if (hasTime()) {
    out += fmt::format("{:02d}:{:02d}:{:02d}", hour, minute, second);
    if (nanosecond != 0) {
      // Nine digits keep the leading zeros: 5000000 ns becomes "005000000" and, once trimmed,
      // ".005".
      std::string frac = fmt::format("{:09d}", nanosecond);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += '.';
      out += frac;
    }
  }
  if (kind == Kind::OffsetDateTime) {
    if (offsetMinutes == 0) {
      out += 'Z';
    } else {
      // The sign is taken off before dividing, so it appears once: -210 minutes gives 210, then
      // "-03:30".
      int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
      out += fmt::format("{}{:02d}:{:02d}", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
    }
  }
  return out;
}

void appendGeneral(std::string& out, double d) {
  if (std::isnan(d)) { out += "NaN"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-Inf" : "+Inf"; return; }
  // signbit also sees the sign of negative zero, which `d < 0` would miss; it comes out as "-0".
  if (std::signbit(d)) out += '-';
  if (d == 0) { out += '0'; return; }
  Digits g = shortestDigits(d);
  if (g.exponent < -4 || g.exponent >= 6) {
    out += g.digits[0];
    if (g.count > 1) {
      out += '.';
      out.append(g.digits + 1, g.count - 1);
    }
    int e = g.exponent;
    out += e < 0 ? "e-" : "e+";
    if (e < 0) e = -e;
    // The exponent has at least two digits: 5 is written "05", while 100 stays as it is.
    if (e < 10) out += '0';
    out += std::to_string(e);
    return;
  }
  if (g.exponent < 0) {
    out += "0.";
    // For 0.00015 the digits are 15 and the exponent -4, so three zeros go between the point and
    // the digits.
    out.append(static_cast<size_t>(-g.exponent - 1), '0');
    out.append(g.digits, g.count);
    return;
  }
  int intDigits = g.exponent + 1;
  // 100000 has the single digit 1 and exponent 5, so five zeros fill up its six integer places.
  // 123456.5 has seven digits for six places, so the point goes before the last.
  if (g.count <= intDigits) {
    out.append(g.digits, g.count);
    out.append(static_cast<size_t>(intDigits - g.count), '0');
  } else {
    out.append(g.digits, intDigits);
    out += '.';
    out.append(g.digits + intDigits, g.count - intDigits);
  }
}

std::string formatGeneral(double d) {
  std::string out;
  appendGeneral(out, d);
  return out;
}

void appendDefaultText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent: out += "<nil>"; return;
    case Value::Kind::Boolean: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::String: out += v.asString(); return;
    case Value::Kind::Integer: out += std::to_string(v.asInt()); return;
    case Value::Kind::Unsigned: out += std::to_string(v.asUnsigned()); return;
    case Value::Kind::Number: appendGeneral(out, v.asNumber()); return;
    case Value::Kind::DateTime: out += v.asDateTime().rfc3339(); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out += ' ';
        first = false;
        appendDefaultText(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      // Pointers are sorted, not the members, which are shared through const handles and keep
      // their order.
      std::vector<const Member*> sorted;
      sorted.reserve(v.members().size());
      for (const Member& m : v.members()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
      out += "map[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ' ';
        out += sorted[i]->key;
        out += ':';
        appendDefaultText(out, sorted[i]->value);
      }
      out += ']';
      return;
    }
    case Value::Kind::Mapping: {
      std::vector<std::pair<std::string, const Pair*>> sorted;
      for (const Pair& p : v.pairs()) sorted.emplace_back(defaultText(p.key), &p);
      // Keys of different kinds can have the same text, such as the integer 1 and the string "1".
      // A stable sort keeps such pairs in their given order.
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ' ';
        out += sorted[i].first;
        out += ':';
        appendDefaultText(out, sorted[i].second->value);
      }
      out += ']';
      return;
    }
  }
}

std::string defaultText(const Value& v) {
  std::string out;
  appendDefaultText(out, v);
  return out;
}

}  // namespace converter

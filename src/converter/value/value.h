// The generic data value that every structured reader produces and every
// data writer consumes, with its default text form and the general number
// form. Values are small handles (16 bytes); the strings, lists and members
// they point at live in a Document's arena and stay valid as long as it does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// A TOML date-time: offset date-time, local date-time, local date or local time.
struct DateTime {
  enum class Kind : uint8_t { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };
  Kind kind = Kind::OffsetDateTime;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
  int offsetMinutes = 0;  // east of UTC; offset date-times only (0 is written "Z")

  bool hasDate() const { return kind != Kind::LocalTime; }
  bool hasTime() const { return kind != Kind::LocalDate; }
  // RFC 3339 text: "1979-05-27T07:32:00Z", "1979-05-27T00:32:00.999999-07:00";
  // local forms leave out what they lack ("1979-05-27", "07:32:00",
  // "1979-05-27T07:32:00"). Fractional seconds only where non-zero, without trailing zeros.
  std::string rfc3339() const;
};

struct Member;
struct Pair;

class Value {
 public:
  enum class Kind : uint8_t { Absent, Boolean, String, Integer, Unsigned, Number, DateTime, List, Object, Mapping };

  Value() = default;  // absent
  static Value absent() { return Value(); }
  static Value boolean(bool b) { Value v(Kind::Boolean); v.u_.b = b; return v; }
  static Value integer(int64_t i) { Value v(Kind::Integer); v.u_.i = i; return v; }
  // An integer above the signed 64-bit range.
  static Value unsignedInteger(uint64_t u) { Value v(Kind::Unsigned); v.u_.u = u; return v; }
  static Value number(double d) { Value v(Kind::Number); v.u_.d = d; return v; }
  // REQUIRES: the characters outlive the value (arena-owned or static). Size below 4 GiB.
  static Value stringRef(std::string_view s) { Value v(Kind::String); v.u_.str = s.data(); v.size_ = static_cast<uint32_t>(s.size()); return v; }
  static Value dateTimeRef(const DateTime* dt) { Value v(Kind::DateTime); v.u_.dt = dt; return v; }
  static Value listRef(std::span<const Value> items) { Value v(Kind::List); v.u_.items = items.data(); v.size_ = static_cast<uint32_t>(items.size()); return v; }
  // REQUIRES: the keys are distinct.
  static Value objectRef(std::span<const Member> members);
  // A mapping of which at least one key is not a string.
  static Value mappingRef(std::span<const Pair> pairs);

  Kind kind() const { return kind_; }
  bool isAbsent() const { return kind_ == Kind::Absent; }
  bool asBool() const { return u_.b; }
  int64_t asInt() const { return u_.i; }
  uint64_t asUnsigned() const { return u_.u; }
  double asNumber() const { return u_.d; }
  std::string_view asString() const { return {u_.str, size_}; }
  const DateTime& asDateTime() const { return *u_.dt; }
  std::span<const Value> items() const { return {u_.items, size_}; }
  std::span<const Member> members() const;
  std::span<const Pair> pairs() const;

 private:
  explicit Value(Kind k) : kind_(k) {}
  union Payload {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    const char* str;
    const DateTime* dt;
    const Value* items;
    const Member* members;
    const Pair* pairs;
  } u_{.u = 0};
  uint32_t size_ = 0;
  Kind kind_ = Kind::Absent;
};

struct Member {
  std::string_view key;
  Value value;
};

struct Pair {
  Value key;
  Value value;
};

inline Value Value::objectRef(std::span<const Member> members) {
  Value v(Kind::Object);
  v.u_.members = members.data();
  v.size_ = static_cast<uint32_t>(members.size());
  return v;
}
inline Value Value::mappingRef(std::span<const Pair> pairs) {
  Value v(Kind::Mapping);
  v.u_.pairs = pairs.data();
  v.size_ = static_cast<uint32_t>(pairs.size());
  return v;
}
inline std::span<const Member> Value::members() const { return {u_.members, size_}; }
inline std::span<const Pair> Value::pairs() const { return {u_.pairs, size_}; }

// A bump allocator: memory handed out lives until the arena goes away.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) = default;
  Arena& operator=(Arena&&) = default;

  void* allocate(size_t bytes, size_t align);
  template <typename T>
  T* allocateArray(size_t n) { return static_cast<T*>(allocate(n * sizeof(T), alignof(T))); }
  // A copy of `s` owned by the arena.
  std::string_view copy(std::string_view s);
  // Forgets everything handed out (it must no longer be used) and keeps
  // the memory, as one block, for what comes next.
  void reset();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;  // the bytes of all blocks
};

// How deep lists and objects may nest: readers refuse deeper input and the
// writers, which recurse, rely on it.
inline constexpr int kMaxNesting = 1000;

// The most bytes a string, or elements a list or object, may hold (sizes are
// 32-bit). Inputs larger than this are refused before they are read, so no
// reader can meet a longer string.
inline constexpr size_t kMaxValueSize = 0xffffffffu;

// A value together with the arena that owns everything it points at.
class Document {
 public:
  Arena arena;
  Value root;
  // Other storage the values may point into (a reader's source text, say).
  std::shared_ptr<const void> backing;

  Value string(std::string_view s) { return Value::stringRef(arena.copy(s)); }
  Value list(std::span<const Value> items);
  // REQUIRES: keys distinct. Keys and values are copied into the arena (the key text too).
  Value object(std::span<const Member> members);
  Value mapping(std::span<const Pair> pairs);
  Value dateTime(const DateTime& dt);
};

// The general number form: shortest round-trip digits; exponent notation
// ("1e+06", "1.5e-05") when the decimal exponent is below -4 or at least 6,
// plain otherwise; "NaN", "+Inf", "-Inf".
std::string formatGeneral(double d);
void appendGeneral(std::string& out, double d);

// The default text form used in flat outputs (CSV cells and the like):
// "<nil>", "true", the string unquoted, digits, the general number form,
// "[a b]", "map[k:v ...]" in ascending byte order of the keys. A date-time is
// its RFC 3339 text; a general mapping is "map[" with its pairs key:value in
// ascending order of the keys' default text, "]".
std::string defaultText(const Value& v);
void appendDefaultText(std::string& out, const Value& v);

}  // namespace converter

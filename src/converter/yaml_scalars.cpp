/*
 * Decides what an unquoted YAML scalar means, and whether a string written without quotes would
 * come back as something else. resolvePlainScalar tries null, booleans, special floats, prefixed
 * integers, decimal integers and then floats, and falls back to a string. readsBackAsNonString
 * runs that resolver first and then adds the wider number and date forms of YAML 1.1, so that text
 * is also caught when an older reader would convert it. The functions keep no state and work on
 * the text exactly as given, without trimming.
 */
#include "converter/yaml_scalars.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace converter {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text gives false, so callers need no separate check for missing digits: a lone "-" leaves
// nothing after its sign and is not taken for an integer.
template <typename Pred>
bool allOf(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// An exact, case-sensitive match, which is why callers list each accepted spelling: "Null" is
// found but "nULL" is not.
bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) { ++i; ++intDigits; }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) { ++i; ++fracDigits; }
  }
  // A digit is needed on at least one side of the dot: "1." and ".5" pass, "." and "-" do not.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) { ++i; ++expDigits; }
    if (expDigits == 0) return false;
  }
  // Text left over means it is no float: "1.2.3" stops at the second dot.
  return i == s.size();
}

// A double from a float literal that matched isCoreFloat; false when it lies beyond the double range.
bool parseFloat(std::string_view s, double* out) {
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is taken off here and applied again at
  // the end.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars wants a digit before an exponent: "1." and ".5" are fine, "1.e5" is written "1e5".
  std::string buf;
  if (auto dot = s.find('.'); dot != std::string_view::npos && dot + 1 < s.size() && (s[dot + 1] == 'e' || s[dot + 1] == 'E')) {
    buf.assign(s.substr(0, dot));
    buf.append(s.substr(dot + 1));
    // From here s points into buf, so buf must live as long as s is used.
    s = buf;
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range. Tell them apart by the exponent's sign
    // and the position of the first significant digit.
    size_t e = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, e);
    long exp = 0;
    if (e != std::string_view::npos) {
      std::string_view es = s.substr(e + 1);
      bool neg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
      for (char c : es) {
        exp = exp * 10 + (c - '0');
        // Stops a long run of exponent digits from overflowing exp.
        if (exp > 100000) break;
      }
      if (neg) exp = -exp;
    }
    size_t dot = mantissa.find('.');
    size_t intLen = dot == std::string_view::npos ? mantissa.size() : dot;
    size_t firstSig = mantissa.find_first_of("123456789");
    // Estimates the decimal position of the first nonzero digit. "1e400" gives 1 + 400 = 401 and
    // is refused, "1e-400" gives 1 - 400 = -399 and becomes zero, and "0.001e-400" gives -400 - (4
    // - 1) = -403. A mantissa without a nonzero digit is forced to the zero side.
    long magnitude = firstSig == std::string_view::npos ? -1000000
                     : firstSig < intLen ? long(intLen - firstSig) + exp
                                         : exp - long(firstSig - intLen);
    if (magnitude > 0) return false;
    d = 0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return false;
  }
  *out = negative ? -d : d;
  return true;
}

// A decimal integer text beyond 64 bits as the nearest double.
bool decimalToDouble(std::string_view s, double* out) {
  std::string buf(s);
  double d = 0;
  auto r = std::from_chars(buf.data(), buf.data() + buf.size(), d);
  // Fails when the digits exceed the double range, for instance a 1 followed by 400 zeros; the
  // caller then keeps the text as a string.
  if (r.ec != std::errc() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

PlainScalar makeString() { return PlainScalar{}; }

}  // namespace

// Returns the first reading that fits, so the order of the checks matters: prefixed integers come
// before decimals, and decimals before floats, because isCoreFloat accepts "12" as well. A result
// that is left untouched stands for a string.
PlainScalar resolvePlainScalar(std::string_view s) {
  PlainScalar r;
  if (s.empty() || oneOf(s, {"~", "null", "Null", "NULL"})) {
    r.kind = PlainScalar::Kind::Null;
    return r;
  }
  const char c = s[0];
  // No number starts with these letters, so the answer is final here; a word such as "table"
  // leaves r as a string.
  if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
    if (oneOf(s, {"true", "True", "TRUE"})) { r.kind = PlainScalar::Kind::Boolean; r.boolean = true; }
    if (oneOf(s, {"false", "False", "FALSE"})) { r.kind = PlainScalar::Kind::Boolean; r.boolean = false; }
    return r;
  }
  // Without a match the text goes on to the float check, since ".5" also starts with a dot.
  if (c == '.') {
    if (oneOf(s, {".inf", ".Inf", ".INF"})) { r.kind = PlainScalar::Kind::Number; r.number = std::numeric_limits<double>::infinity(); return r; }
    if (oneOf(s, {".nan", ".NaN", ".NAN"})) { r.kind = PlainScalar::Kind::Number; r.number = std::numeric_limits<double>::quiet_NaN(); return r; }
  }
  if ((c == '-' || c == '+') && s.size() >= 2 && s[1] == '.') {
    // The sign is allowed for infinity but not for .nan, so "-.nan" ends up as a string.
    if (oneOf(s.substr(1), {".inf", ".Inf", ".INF"})) {
      r.kind = PlainScalar::Kind::Number;
      r.number = c == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return r;
    }
  }
  if (!(isDigit(c) || c == '-' || c == '+' || c == '.')) return makeString();

  // Octal and hexadecimal: unsigned forms without a sign.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    const int base = s[1] == 'o' ? 8 : 16;
    // The unary plus turns each lambda into a function pointer; two different lambda types could
    // not share one conditional expression.
    if (!allOf(digits, base == 8 ? +[](char ch) { return ch >= '0' && ch <= '7'; } : +[](char ch) { return isHex(ch); })) return makeString();
    uint64_t u = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (res.ec != std::errc()) return makeString();  // beyond 64 bits: kept as written
    // Unsigned is used just for values above the int64_t maximum, so a smaller number has the same
    // kind whichever notation it was written in. 0x1F becomes Integer 31.
    if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
      r.kind = PlainScalar::Kind::Integer;
      r.integer = int64_t(u);
    } else {
      r.kind = PlainScalar::Kind::Unsigned;
      r.unsignedInteger = u;
    }
    return r;
  }

  // Decimal integers: [-+]?[0-9]+
  {
    std::string_view digits = s;
    bool negative = false;
    if (digits[0] == '-' || digits[0] == '+') {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    // Leading zeros are accepted and do not mean octal: "010" is ten.
    if (allOf(digits, isDigit)) {
      if (negative) {
        int64_t i = 0;
        // Parses with the sign still attached, so that -9223372036854775808 fits although its
        // magnitude exceeds the int64_t maximum.
        auto res = std::from_chars(s.data(), s.data() + s.size(), i);
        if (res.ec == std::errc()) { r.kind = PlainScalar::Kind::Integer; r.integer = i; return r; }
      } else {
        uint64_t u = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (res.ec == std::errc()) {
          if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
            r.kind = PlainScalar::Kind::Integer;
            r.integer = int64_t(u);
          } else {
            r.kind = PlainScalar::Kind::Unsigned;
            r.unsignedInteger = u;
          }
          return r;
        }
      }
      double d;
      // Reached when the integer did not fit in 64 bits. 18446744073709551616, one past the
      // unsigned maximum, becomes a Number, with its precision limited to that of a double.
      if (!decimalToDouble(s[0] == '+' ? s.substr(1) : s, &d)) return makeString();
      r.kind = PlainScalar::Kind::Number;
      r.number = d;
      return r;
    }
  }

  if (isCoreFloat(s)) {
    double d;
    // A float too large for a double stays text: "1e400" resolves to a string, not to infinity.
    if (!parseFloat(s, &d)) return makeString();
    r.kind = PlainScalar::Kind::Number;
    r.number = d;
    return r;
  }
  return makeString();
}

namespace {

// Number forms of YAML 1.1: underscores, 0b binary, signed hex and octal, sexagesimal.
bool isOldNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  std::string plain;
  // Underscores are dropped before the forms are compared, so "1_000" is tested as "1000".
  for (char c : s) {
    if (c != '_') plain += c;
  }
  std::string_view p = plain;
  if (p.empty()) return false;
  if (p.size() > 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) return allOf(p.substr(2), [](char c) { return c == '0' || c == '1'; });
  if (p.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'o' || p[1] == 'O')) return allOf(p.substr(2), isHex);
  if (allOf(p, isDigit)) return true;
  if (isCoreFloat(p)) return true;
  // Sexagesimal: digits, then groups of ':' and digits, an optional fraction.
  if (p.find(':') != std::string_view::npos) {
    // With "1:20", i stops at the colon, the group takes "20" and the end is reached, so it counts
    // as a number. "1:" fails because its group is empty.
    size_t i = 0;
    while (i < p.size() && isDigit(p[i])) ++i;
    if (i == 0) return false;
    while (i < p.size() && p[i] == ':') {
      ++i;
      size_t start = i;
      while (i < p.size() && isDigit(p[i])) ++i;
      if (i == start) return false;
    }
    if (i < p.size() && p[i] == '.') {
      ++i;
      while (i < p.size() && isDigit(p[i])) ++i;
    }
    return i == p.size();
  }
  return false;
}

// YYYY-M-D, optionally followed by a time part after 'T', 't' or spaces.
bool isTimestamp(std::string_view s) {
  // The shortest date, such as 2001-1-2, has eight characters; this check also keeps the reads of
  // the year and the first hyphen in bounds.
  if (s.size() < 8) return false;
  size_t i = 0;
  for (; i < 4; ++i) {
    if (!isDigit(s[i])) return false;
  }
  // Moves the shared index i past one to maxDigits digits and fails if there are none.
  auto number = [&](size_t maxDigits) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < maxDigits) ++i;
    return i > start;
  };
  if (s[i++] != '-' || !number(2)) return false;
  if (i >= s.size() || s[i++] != '-' || !number(2)) return false;
  if (i == s.size()) return true;
  if (s[i] == 'T' || s[i] == 't') ++i;
  else if (s[i] != ' ' && s[i] != '\t') return false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  // One digit is enough to recognise a time part: "2001-12-14 noon" is not a timestamp, while
  // "2001-12-14 3" counts as one.
  return i < s.size() && isDigit(s[i]);
}

}  // namespace

bool readsBackAsNonString(std::string_view s) {
  if (s.empty()) return true;
  if (resolvePlainScalar(s).kind != PlainScalar::Kind::String) return true;
  // "<<" is the merge key of YAML 1.1, so a reader may treat it as an instruction instead of text.
  if (s == "<<") return true;
  const char c = s[0];
  // Keeps "_1" out: isOldNumber would drop the underscore and see a number.
  if (!(isDigit(c) || c == '-' || c == '+' || c == '.')) return false;
  if (oneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"})) return true;
  return isOldNumber(s) || isTimestamp(s);
}

// Separate from readsBackAsNonString, which returns false for "yes", so a caller that cares about
// these words has to ask for them as well.
bool isOldBoolean(std::string_view s) {
  return oneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"});
}

}  // namespace converter

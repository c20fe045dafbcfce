/*
 * Decides what an unquoted YAML scalar means and, in the other direction, which strings would
 * change their meaning if written unquoted. Resolution goes by the first character, then tries
 * octal and hexadecimal, decimal integers and floats in that order, and falls back to a string.
 * The quoting test runs the same resolver first, so reader and writer agree, and then adds the
 * wider YAML 1.1 number and date forms. All functions work on the text alone and keep no state.
 */
#include "converter/value/yaml_scalars.h"

#include "converter/value/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace converter {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
bool allOf(std::string_view s, Pred pred) {
  // An empty run is no number, so a lone sign or a bare prefix does not pass as digits.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  // One pass with i as the cursor; the text matches only if i ends at its end. "-1." and ".5"
  // pass, while "." has no digit on either side and "1e" has no exponent digit. Plain integers
  // match too, so callers test for those first.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) { ++i; ++intDigits; }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) { ++i; ++fracDigits; }
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) { ++i; ++expDigits; }
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

PlainScalar makeString() { return PlainScalar{}; }

// An integer in the signed range, else an unsigned one.
PlainScalar makeInteger(uint64_t u) {
  PlainScalar r;
  // 9223372036854775807 is still Integer, and one more becomes Unsigned. Kind tells which of the
  // two fields holds the value.
  if (u <= uint64_t(std::numeric_limits<int64_t>::max())) {
    r.kind = PlainScalar::Kind::Integer;
    r.integer = int64_t(u);
  } else {
    r.kind = PlainScalar::Kind::Unsigned;
    r.unsignedInteger = u;
  }
  return r;
}

}  // namespace

PlainScalar resolvePlainScalar(std::string_view s) {
  PlainScalar r;
  if (s.empty() || oneOf(s, {"~", "null", "Null", "NULL"})) {
    r.kind = PlainScalar::Kind::Null;
    return r;
  }
  const char c = s[0];
  // No other form starts with these letters, so the result is final here: a boolean, or the
  // default String for words such as "tRUE" or "file".
  if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
    if (oneOf(s, {"true", "True", "TRUE"})) { r.kind = PlainScalar::Kind::Boolean; r.boolean = true; }
    if (oneOf(s, {"false", "False", "FALSE"})) { r.kind = PlainScalar::Kind::Boolean; r.boolean = false; }
    return r;
  }
  if (c == '.') {
    if (oneOf(s, {".inf", ".Inf", ".INF"})) { r.kind = PlainScalar::Kind::Number; r.number = std::numeric_limits<double>::infinity(); return r; }
    if (oneOf(s, {".nan", ".NaN", ".NAN"})) { r.kind = PlainScalar::Kind::Number; r.number = std::numeric_limits<double>::quiet_NaN(); return r; }
  }
  // Only the infinities take a sign. "-.nan" falls through every later test and ends as a string,
  // while "-.5" goes on to the float test.
  if ((c == '-' || c == '+') && s.size() >= 2 && s[1] == '.') {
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
    // The unary plus turns both lambdas into plain function pointers; without it the two branches
    // would have unrelated types and the conditional would not compile.
    if (!allOf(digits, base == 8 ? +[](char ch) { return ch >= '0' && ch <= '7'; } : +[](char ch) { return isHex(ch); })) return makeString();
    uint64_t u = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (res.ec != std::errc()) return makeString();  // beyond 64 bits: kept as written
    return makeInteger(u);
  }

  // Decimal integers: [-+]?[0-9]+
  {
    std::string_view digits = s;
    bool negative = false;
    if (digits[0] == '-' || digits[0] == '+') {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (allOf(digits, isDigit)) {
      // from_chars accepts a minus but not a plus, so negatives are parsed from s with their sign
      // and the others from the stripped digits.
      if (negative) {
        int64_t i = 0;
        auto res = std::from_chars(s.data(), s.data() + s.size(), i);
        if (res.ec == std::errc()) { r.kind = PlainScalar::Kind::Integer; r.integer = i; return r; }
      } else {
        uint64_t u = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (res.ec == std::errc()) return makeInteger(u);
      }
      // The digits fit no 64-bit integer: 99999999999999999999 becomes the double 1e+20.
      double d;
      if (!parseDecimalDouble(s, &d)) return makeString();
      r.kind = PlainScalar::Kind::Number;
      r.number = d;
      return r;
    }
  }

  if (isCoreFloat(s)) {
    double d;
    if (!parseDecimalDouble(s, &d)) return makeString();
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
  // Underscores are dropped wherever they stand before the forms are tried, so "1_000" is judged
  // as "1000".
  std::string plain;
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
    size_t i = 0;
    while (i < p.size() && isDigit(p[i])) ++i;
    // "1:20" passes with the groups 1 and 20. "1:" fails because every colon needs a digit after
    // it.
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
  // The shortest date, such as 2001-1-4, has 8 characters. This check also keeps the reads of the
  // first five characters in bounds.
  if (s.size() < 8) return false;
  size_t i = 0;
  for (; i < 4; ++i) {
    if (!isDigit(s[i])) return false;
  }
  // Advances i over one to maxDigits digits and fails when there are none; the captured i is the
  // cursor of the whole match.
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
  // After the separator one digit is enough to count as a time, so "2001-12-14 1" is a timestamp
  // and "2001-12-14 x" is not.
  return i < s.size() && isDigit(s[i]);
}

}  // namespace

bool readsBackAsNonString(std::string_view s) {
  if (s.empty()) return true;
  if (resolvePlainScalar(s).kind != PlainScalar::Kind::String) return true;
  if (s == "<<") return true;
  const char c = s[0];
  // Every remaining number or date form starts with a digit, a sign or a dot, so ordinary words
  // leave here early.
  if (!(isDigit(c) || c == '-' || c == '+' || c == '.')) return false;
  if (oneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"})) return true;
  return isOldNumber(s) || isTimestamp(s);
}

bool isOldBoolean(std::string_view s) {
  // true and false are not listed because resolvePlainScalar already makes them booleans.
  return oneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"});
}

}  // namespace converter

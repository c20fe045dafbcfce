/*
 * Reads a decimal literal as a double. The sign is taken off first and the rest goes to
 * std::from_chars, which must use up every character. A result out of range is then sorted into
 * underflow, which becomes zero, or overflow, which is refused, by the power of ten of the leading
 * digit.
 */
#include "converter/value/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace converter {

namespace {

// The power of ten of the leading significant digit, from the text alone
// (used only to tell underflow from overflow).
long decimalMagnitude(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = s.substr(e + 1);
    bool negative = !es.empty() && es[0] == '-';
    if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
    for (char c : es) {
      exp = exp * 10 + (c - '0');
      if (exp > 1000000000L) break;
    }
    if (negative) exp = -exp;
  }
  size_t dot = mantissa.find('.');
  long intLen = long(dot == std::string_view::npos ? mantissa.size() : dot);
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return -1000000000L;  // zero
  long pos = long(first);
  // "12.5e3" has intLen 2 and pos 0, giving 2 - 0 - 1 + 3 = 4; "0.05" has intLen 1 and pos 3,
  // giving 0 - (3 - 1) = -2.
  return pos < intLen ? intLen - pos - 1 + exp : exp - (pos - intLen);
}

}  // namespace

bool parseDecimalDouble(std::string_view s, double* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars takes a minus itself, so without this check "--1" would pass as a number.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  // from_chars wants a digit before an exponent: "1.e5" is read as "1e5".
  std::string buf;
  if (auto dot = s.find('.'); dot != std::string_view::npos && dot + 1 < s.size() && (s[dot + 1] == 'e' || s[dot + 1] == 'E')) {
    buf.assign(s.substr(0, dot));
    buf.append(s.substr(dot + 1));
    s = buf;
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (decimalMagnitude(s) > 0) return false;
    d = 0;
  } else if (r.ec != std::errc() || !std::isfinite(d)) {
    return false;
  }
  *out = negative ? -d : d;
  return true;
}

}  // namespace converter

#include "workbook/number_format.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace workbook {

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a double, rounded the way spreadsheets round: the value is
// first taken to 15 significant digits, then rounded half away from zero.

struct Decimal {
  char digits[24];
  int count = 0;  // significant digits, no trailing zeros; 0 for zero
  int point = 0;  // the value is 0.d1d2... x 10^point

  char digitAt(int i) const { return i >= 0 && i < count ? digits[i] : '0'; }
};

void stripZeros(Decimal& d) {
  while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
  if (d.count == 0) d.point = 0;
}

// REQUIRES: x finite and >= 0.
Decimal toDecimal(double x) {
  Decimal d;
  if (x == 0 || !std::isfinite(x)) return d;
  char buf[64];
  // The shortest round-trip form is exact when it has at most 15 digits;
  // otherwise take the value to 15 significant digits.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, r.ptr - buf);
  size_t e = text.find('e');
  size_t mantissaDigits = text.substr(0, e).size() - (text.find('.') < e ? 1 : 0);
  if (mantissaDigits > 15) {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    text = std::string_view(buf, r.ptr - buf);
    e = text.find('e');
  }
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') d.digits[d.count++] = text[i];
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  d.point = exponent + 1;
  stripZeros(d);
  return d;
}

// Rounds to `frac` digits after the point, half away from zero.
void roundTo(Decimal& d, int frac) {
  const int keep = d.point + frac;
  if (d.count == 0 || keep >= d.count) return;
  if (keep < 0) { d.count = 0; d.point = 0; return; }
  const bool up = d.digits[keep] >= '5';
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits[0] = '1';
      d.count = 1;
      d.point += 1;
      return;
    }
  }
  stripZeros(d);
}

// Room for the integer digits of any finite double (at most 309), written
// on the stack so that no cell allocates.
struct IntegerText {
  char digits[320];
  size_t size = 0;
  std::string_view view() const { return std::string_view(digits, size); }
};

// The integer digits ("" for a value below 1).
void integerDigits(const Decimal& d, IntegerText& out) {
  out.size = 0;
  for (int i = 0; i < d.point && out.size < sizeof out.digits; ++i) out.digits[out.size++] = d.digitAt(i);
}

// The decimal form of `n` in `buf`.
std::string_view integerText(int64_t n, char (&buf)[24]) {
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

void appendUnsigned(std::string& out, uint64_t n, int width = 0) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out += '0';
  out.append(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// Format codes as tokens.

enum class Tok : uint8_t {
  Literal, Digit, Point, Comma, Percent, Exponent, Slash, Text, General,
  Year2, Year4, Month, Month2, MonthAbbr, MonthFull, MonthLetter,
  Day, Day2, DayAbbr, DayFull, Hour, Hour2, Minute, Minute2, Second, Second2,
  ElapsedH, ElapsedM, ElapsedS, AmPm, SecondFraction,
};

struct Token {
  Tok kind;
  char ch = 0;      // Digit: '0', '#' or '?'; Exponent: '+' or '-'; Comma: 'g' grouping, 's' scaling, 0 literal
  int width = 0;    // placeholder widths of elapsed times and fractions of a second
  std::string text; // Literal text; AmPm: the code as written ("AM/PM", "a/p")
};

bool isDateToken(Tok t) { return t >= Tok::Year2; }

enum class CondOp : uint8_t { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct Section {
  std::vector<Token> tokens;
  bool date = false;
  bool hasText = false;
  bool hasAmPm = false;
  CondOp op = CondOp::None;
  double operand = 0;
  // Number layout.
  int intDigits = 0, fracDigits = 0, expDigits = 0;
  bool grouping = false, scientific = false, fraction = false;
  int scale = 0, percent = 0;
  int secondDigits = 0;  // fractions of a second shown
  // Fractions: placeholder counts and a fixed denominator.
  int wholeDigits = 0, numDigits = 0, denDigits = 0;
  int64_t fixedDen = 0;
};

// The bytes of the character starting with `c`: one for a byte that starts none.
size_t utf8Length(unsigned char c) { return std::max<size_t>(text::utf8LeadLength(c), 1); }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void addLiteral(Section& s, std::string_view text) {
  if (!s.tokens.empty() && s.tokens.back().kind == Tok::Literal) {
    s.tokens.back().text += text;
  } else {
    s.tokens.push_back({Tok::Literal, 0, 0, std::string(text)});
  }
}

// A bracketed part: elapsed time, currency and locale, condition, or a colour (ignored).
bool parseBracket(Section& s, std::string_view b) {
  if (!b.empty() && std::all_of(b.begin(), b.end(), [&](char c) { return std::tolower(c) == std::tolower(b[0]); })) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(b[0])));
    const int w = static_cast<int>(b.size());
    if (c == 'h') { s.tokens.push_back({Tok::ElapsedH, 0, w, {}}); return true; }
    if (c == 'm') { s.tokens.push_back({Tok::ElapsedM, 0, w, {}}); return true; }
    if (c == 's') { s.tokens.push_back({Tok::ElapsedS, 0, w, {}}); return true; }
  }
  if (!b.empty() && b[0] == '$') {
    std::string_view symbol = b.substr(1, b.find('-') == std::string_view::npos ? std::string_view::npos : b.find('-') - 1);
    if (!symbol.empty()) addLiteral(s, symbol);
    return true;
  }
  if (!b.empty() && (b[0] == '<' || b[0] == '>' || b[0] == '=')) {
    size_t i = 1;
    if (b[0] == '<' && i < b.size() && b[i] == '=') { s.op = CondOp::LessEqual; ++i; }
    else if (b[0] == '<' && i < b.size() && b[i] == '>') { s.op = CondOp::NotEqual; ++i; }
    else if (b[0] == '>' && i < b.size() && b[i] == '=') { s.op = CondOp::GreaterEqual; ++i; }
    else s.op = b[0] == '<' ? CondOp::Less : b[0] == '>' ? CondOp::Greater : CondOp::Equal;
    std::string number(b.substr(i));
    char* end = nullptr;
    s.operand = std::strtod(number.c_str(), &end);
    return end != number.c_str() && *end == '\0';
  }
  return true;  // colours, [DBNum1] and the like change no text
}

// Splits one section into tokens; false when the code cannot be read.
bool tokenize(std::string_view code, Section& s) {
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) end = code.size();
      addLiteral(s, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      if (i + 1 >= code.size()) { ++i; continue; }
      const size_t n = utf8Length(static_cast<unsigned char>(code[i + 1]));
      if (c == '\\') addLiteral(s, code.substr(i + 1, n));
      if (c == '_') addLiteral(s, " ");
      i += 1 + n;  // a fill character ("*") is left out
    } else if (c == '[') {
      const size_t end = code.find(']', i);
      if (end == std::string_view::npos) return false;
      if (!parseBracket(s, code.substr(i + 1, end - i - 1))) return false;
      i = end + 1;
    } else if (equalsNoCase(code.substr(i, 7), "general")) {
      s.tokens.push_back({Tok::General});
      i += 7;
    } else if (c == '0' || c == '#' || c == '?') {
      s.tokens.push_back({Tok::Digit, c});
      ++i;
    } else if (c == '.') {
      s.tokens.push_back({Tok::Point});
      ++i;
    } else if (c == ',') {
      s.tokens.push_back({Tok::Comma});
      ++i;
    } else if (c == '%') {
      s.tokens.push_back({Tok::Percent});
      ++i;
    } else if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      s.tokens.push_back({Tok::Exponent, code[i + 1]});
      i += 2;
    } else if (c == '/') {
      s.tokens.push_back({Tok::Slash});
      ++i;
    } else if (c == '@') {
      s.tokens.push_back({Tok::Text});
      ++i;
    } else if (equalsNoCase(code.substr(i, 5), "am/pm")) {
      s.tokens.push_back({Tok::AmPm, 0, 0, std::string(code.substr(i, 5))});
      i += 5;
    } else if (equalsNoCase(code.substr(i, 3), "a/p")) {
      s.tokens.push_back({Tok::AmPm, 0, 0, std::string(code.substr(i, 3))});
      i += 3;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      size_t n = 1;
      while (i + n < code.size() && std::tolower(static_cast<unsigned char>(code[i + n])) == lower) ++n;
      Tok t;
      switch (lower) {
        case 'y': t = n <= 2 ? Tok::Year2 : Tok::Year4; break;
        case 'm': t = n == 1 ? Tok::Month : n == 2 ? Tok::Month2 : n == 3 ? Tok::MonthAbbr : n == 4 ? Tok::MonthFull : Tok::MonthLetter;
                  if (n > 5) t = Tok::MonthFull;
                  break;
        case 'd': t = n == 1 ? Tok::Day : n == 2 ? Tok::Day2 : n == 3 ? Tok::DayAbbr : Tok::DayFull; break;
        case 'h': t = n == 1 ? Tok::Hour : Tok::Hour2; break;
        default: t = n == 1 ? Tok::Second : Tok::Second2; break;
      }
      s.tokens.push_back({t});
      i += n;
    } else {
      addLiteral(s, code.substr(i, utf8Length(static_cast<unsigned char>(c))));
      i += utf8Length(static_cast<unsigned char>(c));
    }
  }
  return true;
}

// Months written "m" or "mm" next to hours or seconds are minutes; a point
// and zeros after seconds are fractions of a second.
void resolveDate(Section& s) {
  auto& t = s.tokens;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tok::Month && t[i].kind != Tok::Month2) continue;
    bool minute = false;
    for (size_t j = i; j-- > 0;) {
      if (!isDateToken(t[j].kind)) continue;
      minute = t[j].kind == Tok::Hour || t[j].kind == Tok::Hour2 || t[j].kind == Tok::ElapsedH;
      break;
    }
    for (size_t j = i + 1; !minute && j < t.size(); ++j) {
      if (!isDateToken(t[j].kind)) continue;
      minute = t[j].kind == Tok::Second || t[j].kind == Tok::Second2 || t[j].kind == Tok::ElapsedS;
      break;
    }
    if (minute) t[i].kind = t[i].kind == Tok::Month ? Tok::Minute : Tok::Minute2;
  }
  std::vector<Token> out;
  for (size_t i = 0; i < t.size(); ++i) {
    const Tok k = t[i].kind;
    out.push_back(std::move(t[i]));
    if ((k == Tok::Second || k == Tok::Second2 || k == Tok::ElapsedS) && i + 1 < t.size() && t[i + 1].kind == Tok::Point) {
      int n = 0;
      while (i + 2 + n < t.size() && t[i + 2 + n].kind == Tok::Digit && t[i + 2 + n].ch == '0') ++n;
      if (n > 0) {
        n = std::min(n, 3);
        out.push_back({Tok::SecondFraction, 0, n, {}});
        s.secondDigits = std::max(s.secondDigits, n);
        i += 1 + n;
        while (i + 1 < t.size() && t[i + 1].kind == Tok::Digit && t[i + 1].ch == '0') ++i;
      }
    }
  }
  for (Token& tok : out) {
    // Anything numeric left in a date section is shown as written.
    if (tok.kind == Tok::Digit) tok = {Tok::Literal, 0, 0, std::string(1, tok.ch)};
    else if (tok.kind == Tok::Point) tok = {Tok::Literal, 0, 0, "."};
    else if (tok.kind == Tok::Comma) tok = {Tok::Literal, 0, 0, ","};
    else if (tok.kind == Tok::Slash) tok = {Tok::Literal, 0, 0, "/"};
    else if (tok.kind == Tok::Percent) tok = {Tok::Literal, 0, 0, "%"};
    else if (tok.kind == Tok::Exponent) tok = {Tok::Literal, 0, 0, std::string("E") + tok.ch};
    else if (tok.kind == Tok::AmPm) s.hasAmPm = true;
  }
  t = std::move(out);
}

// Works out the number layout: placeholders before and after the point,
// grouping and scaling commas, exponent, fraction parts.
void resolveNumber(Section& s) {
  auto& t = s.tokens;
  // Fractions: digits, a slash, then digits or a fixed denominator.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tok::Slash) continue;
    const bool digitBefore = i > 0 && t[i - 1].kind == Tok::Digit;
    const bool denAfter = i + 1 < t.size() &&
                          (t[i + 1].kind == Tok::Digit ||
                           (t[i + 1].kind == Tok::Literal && std::isdigit(static_cast<unsigned char>(t[i + 1].text[0]))));
    if (!digitBefore || !denAfter) continue;
    s.fraction = true;
    break;
  }
  if (s.fraction) {
    // The last run of digits before the slash is the numerator, an earlier run the whole part.
    size_t slash = 0;
    while (t[slash].kind != Tok::Slash) ++slash;
    size_t numStart = slash;
    while (numStart > 0 && t[numStart - 1].kind == Tok::Digit) --numStart;
    s.numDigits = static_cast<int>(slash - numStart);
    for (size_t i = 0; i < numStart; ++i) {
      if (t[i].kind == Tok::Digit) ++s.wholeDigits;
      if (t[i].kind == Tok::Comma && i > 0 && t[i - 1].kind == Tok::Digit) t[i].ch = 'g', s.grouping = true;
    }
    size_t j = slash + 1;
    if (t[j].kind == Tok::Literal) {
      // A fixed denominator: the leading digits of the literal.
      const std::string& lit = t[j].text;
      size_t n = 0;
      while (n < lit.size() && std::isdigit(static_cast<unsigned char>(lit[n]))) ++n;
      s.fixedDen = 0;
      for (size_t k = 0; k < n && k < 9; ++k) s.fixedDen = s.fixedDen * 10 + (lit[k] - '0');
      if (s.fixedDen == 0) s.fixedDen = 1;
      s.denDigits = static_cast<int>(n);
      t[j].text = lit.substr(n);
      t.insert(t.begin() + static_cast<long>(j), Token{Tok::Digit, 'F'});
    } else {
      while (j < t.size() && t[j].kind == Tok::Digit) { ++s.denDigits; ++j; }
    }
    return;
  }
  bool inFraction = false, inExponent = false;
  for (size_t i = 0; i < t.size(); ++i) {
    switch (t[i].kind) {
      case Tok::Digit:
        if (inExponent) ++s.expDigits;
        else if (inFraction) ++s.fracDigits;
        else ++s.intDigits;
        break;
      case Tok::Point:
        if (inFraction || inExponent) t[i] = {Tok::Literal, 0, 0, "."};
        else inFraction = true;
        break;
      case Tok::Exponent:
        if (inExponent) t[i] = {Tok::Literal, 0, 0, std::string("E") + t[i].ch};
        else inExponent = s.scientific = true;
        break;
      case Tok::Percent:
        ++s.percent;
        break;
      default:
        break;
    }
  }
  // Commas between digit placeholders group thousands; commas right after the
  // last placeholder of the number scale it down by a thousand each.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tok::Comma) continue;
    const bool afterDigit = i > 0 && (t[i - 1].kind == Tok::Digit || (t[i - 1].kind == Tok::Comma && t[i - 1].ch == 's'));
    size_t next = i + 1;
    const bool beforeDigit = next < t.size() && t[next].kind == Tok::Digit;
    bool beforeIntDigit = beforeDigit;
    if (beforeDigit) {
      // Only commas in the integer part group.
      for (size_t k = 0; k < i; ++k) {
        if (t[k].kind == Tok::Point || t[k].kind == Tok::Exponent) beforeIntDigit = false;
      }
    }
    if (afterDigit && beforeIntDigit) {
      t[i].ch = 'g';
      s.grouping = true;
    } else if (afterDigit && !beforeDigit) {
      t[i].ch = 's';
      ++s.scale;
    }
  }
}

// ---------------------------------------------------------------------------
// Rendering.

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                  "July", "August", "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Civil date of a day count from 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kDays1899_12_31 = -25568;  // days from 1970-01-01
constexpr int64_t kDays1904_01_01 = -24107;
constexpr double kMaxSerial = 2958466;  // 10000-01-01

// Renders a date/time section; false when the value has no date (negative or past 9999).
bool renderDate(const Section& s, double value, bool date1904, std::string& out) {
  if (!(value >= 0) || value >= kMaxSerial) return false;
  int64_t units = 1;
  for (int i = 0; i < s.secondDigits; ++i) units *= 10;
  const int64_t perDay = 86400 * units;
  const int64_t total = std::llround(value * static_cast<double>(perDay));
  const int64_t days = total / perDay;
  const int64_t inDay = total % perDay;
  const int64_t secs = inDay / units;
  const int64_t sub = inDay % units;
  const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60), second = static_cast<int>(secs % 60);

  int y = 1900, m = 1, d = 0, weekday;
  if (date1904) {
    civilFromDays(kDays1904_01_01 + days, y, m, d);
    weekday = static_cast<int>((days + 5) % 7);
  } else {
    if (days == 60) { m = 2; d = 29; }
    else if (days > 0) civilFromDays(kDays1899_12_31 + days - (days > 60 ? 1 : 0), y, m, d);
    weekday = static_cast<int>((days + 6) % 7);
  }
  if (y > 9999) return false;

  for (const Token& tok : s.tokens) {
    switch (tok.kind) {
      case Tok::Literal: out += tok.text; break;
      case Tok::Year2: appendUnsigned(out, static_cast<uint64_t>(y % 100), 2); break;
      case Tok::Year4: appendUnsigned(out, static_cast<uint64_t>(y), 4); break;
      case Tok::Month: appendUnsigned(out, static_cast<uint64_t>(m)); break;
      case Tok::Month2: appendUnsigned(out, static_cast<uint64_t>(m), 2); break;
      case Tok::MonthAbbr: out.append(kMonths[m - 1], 3); break;
      case Tok::MonthFull: out += kMonths[m - 1]; break;
      case Tok::MonthLetter: out += kMonths[m - 1][0]; break;
      case Tok::Day: appendUnsigned(out, static_cast<uint64_t>(d)); break;
      case Tok::Day2: appendUnsigned(out, static_cast<uint64_t>(d), 2); break;
      case Tok::DayAbbr: out.append(kDays[weekday], 3); break;
      case Tok::DayFull: out += kDays[weekday]; break;
      case Tok::Hour:
      case Tok::Hour2: {
        int h = hour;
        if (s.hasAmPm) h = h % 12 == 0 ? 12 : h % 12;
        appendUnsigned(out, static_cast<uint64_t>(h), tok.kind == Tok::Hour2 ? 2 : 0);
        break;
      }
      case Tok::Minute: appendUnsigned(out, static_cast<uint64_t>(minute)); break;
      case Tok::Minute2: appendUnsigned(out, static_cast<uint64_t>(minute), 2); break;
      case Tok::Second: appendUnsigned(out, static_cast<uint64_t>(second)); break;
      case Tok::Second2: appendUnsigned(out, static_cast<uint64_t>(second), 2); break;
      case Tok::ElapsedH: appendUnsigned(out, static_cast<uint64_t>(total / (3600 * units)), tok.width); break;
      case Tok::ElapsedM: appendUnsigned(out, static_cast<uint64_t>(total / (60 * units)), tok.width); break;
      case Tok::ElapsedS: appendUnsigned(out, static_cast<uint64_t>(total / units), tok.width); break;
      case Tok::SecondFraction: {
        int64_t shown = sub;
        for (int i = tok.width; i < s.secondDigits; ++i) shown /= 10;
        out += '.';
        appendUnsigned(out, static_cast<uint64_t>(shown), tok.width);
        break;
      }
      case Tok::AmPm: {
        const bool pm = hour >= 12;
        if (tok.text.size() == 5) {
          const bool lower = std::islower(static_cast<unsigned char>(tok.text[0]));
          out += pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM");
        } else {
          out += pm ? tok.text[2] : tok.text[0];
        }
        break;
      }
      default: break;
    }
  }
  return true;
}

// Writes `digits` into the integer placeholders: placeholders fill from the
// right, surplus digits go before the first one, grouping commas every three.
class IntegerWriter {
 public:
  // `digits` must outlive the writer.
  IntegerWriter(std::string_view digits, int placeholders, bool grouping)
      : digits_(digits), placeholders_(placeholders), grouping_(grouping) {}

  void placeholder(char kind, std::string& out) {
    const int n = static_cast<int>(digits_.size());
    const int position = placeholders_ - 1 - index_;
    if (index_ == 0) {
      for (int p = n - 1; p > position; --p) emit(digits_[n - 1 - p], p, out);
    }
    if (position < n) emit(digits_[n - 1 - position], position, out);
    else if (kind == '0') emit('0', position, out);
    else if (kind == '?') out += ' ';
    ++index_;
  }

 private:
  void emit(char c, int position, std::string& out) {
    out += c;
    if (grouping_ && position > 0 && position % 3 == 0) out += ',';
  }
  std::string_view digits_;
  int placeholders_;
  bool grouping_;
  int index_ = 0;
};

// The closest fraction to x (>= 0) whose denominator is at most maxDen:
// continued fractions, with the last semiconvergent considered.
void approximate(double x, int64_t maxDen, int64_t& num, int64_t& den) {
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double r = x;
  for (int iter = 0; iter < 64; ++iter) {
    const double a = std::floor(r);
    if (a > 1e15) break;
    const int64_t ai = static_cast<int64_t>(a);
    // A convergent past what 64 bits hold is past any denominator asked for.
    int64_t k2 = 0, h2 = 0;
    if (__builtin_mul_overflow(ai, k1, &k2) || __builtin_add_overflow(k2, k0, &k2) ||
        __builtin_mul_overflow(ai, h1, &h2) || __builtin_add_overflow(h2, h0, &h2))
      k2 = INT64_MAX;
    if (k2 > maxDen) {
      const int64_t t = k1 > 0 ? (maxDen - k0) / k1 : 0;
      int64_t hs = 0, ks = 0;
      if (__builtin_mul_overflow(t, h1, &hs) || __builtin_add_overflow(hs, h0, &hs) ||
          __builtin_mul_overflow(t, k1, &ks) || __builtin_add_overflow(ks, k0, &ks))
        break;
      if (ks > 0 && (k1 == 0 || std::fabs(x - static_cast<double>(hs) / static_cast<double>(ks)) <
                                    std::fabs(x - static_cast<double>(h1) / static_cast<double>(k1)))) {
        h1 = hs;
        k1 = ks;
      }
      break;
    }
    h0 = h1; h1 = h2; k0 = k1; k1 = k2;
    const double rest = r - a;
    if (rest < 1e-12) break;
    r = 1 / rest;
  }
  if (k1 == 0) { h1 = static_cast<int64_t>(std::llround(x)); k1 = 1; }
  num = h1;
  den = k1;
}

void renderFraction(const Section& s, double v, std::string& out) {
  if (v >= 1e15) {
    // Past 15 digits there is no fraction to show.
    appendGeneralNumber(out, v);
    return;
  }
  int64_t whole = 0;
  double f = v;
  if (s.wholeDigits > 0) {
    whole = static_cast<int64_t>(std::floor(v));
    f = v - static_cast<double>(whole);
  }
  int64_t num = 0, den = 1;
  if (s.fixedDen > 0) {
    den = s.fixedDen;
    num = std::llround(f * static_cast<double>(den));
  } else {
    int64_t maxDen = 1;
    for (int i = 0; i < std::min(s.denDigits, 9); ++i) maxDen *= 10;
    approximate(f, maxDen - 1, num, den);
  }
  if (s.wholeDigits > 0 && num >= den) {
    whole += num / den;
    num %= den;
  }
  // With no fraction left, the fraction's place is blank; with no whole
  // number, the whole part and the gap after it are left out.
  const bool blankFraction = s.wholeDigits > 0 && num == 0;
  char denBuf[24], wholeBuf[24], numBuf[24];
  const std::string_view denText = integerText(den, denBuf);
  IntegerWriter wholeWriter(whole == 0 ? std::string_view() : integerText(whole, wholeBuf), s.wholeDigits, s.grouping);
  IntegerWriter numWriter(integerText(num, numBuf), s.numDigits, false);
  int phase = s.wholeDigits > 0 ? 0 : 1;  // 0 whole, 1 numerator, 2 denominator
  int seen = 0, denIndex = 0;
  bool wholeShown = false;
  for (const Token& tok : s.tokens) {
    const std::string_view text = tok.kind == Tok::Percent ? std::string_view("%") : std::string_view(tok.text);
    if (phase == 0) {
      if (tok.kind == Tok::Digit) {
        const size_t before = out.size();
        if (whole == 0 && num == 0 && seen == s.wholeDigits - 1 && tok.ch != '0') out += '0';
        else wholeWriter.placeholder(tok.ch, out);
        wholeShown = wholeShown || out.size() > before;
        if (++seen == s.wholeDigits) phase = 1;
      } else if (tok.kind == Tok::Literal || tok.kind == Tok::Percent) {
        out += text;
      }
    } else if (phase == 1) {
      if (tok.kind == Tok::Digit) {
        if (blankFraction) out += ' ';
        else numWriter.placeholder(tok.ch, out);
      } else if (tok.kind == Tok::Slash) {
        out += blankFraction ? ' ' : '/';
        phase = 2;
      } else if (tok.kind == Tok::Literal || tok.kind == Tok::Percent) {
        if (blankFraction) out.append(text.size(), ' ');
        else if (wholeShown || s.wholeDigits == 0) out += text;
      }
    } else if (tok.kind == Tok::Digit) {
      if (tok.ch == 'F') {
        if (blankFraction) out.append(static_cast<size_t>(s.denDigits), ' ');
        else out += denText;
      } else {
        if (blankFraction) out += ' ';
        else if (denIndex == s.denDigits - 1 && denIndex < static_cast<int>(denText.size())) out += denText.substr(static_cast<size_t>(denIndex));
        else if (denIndex < static_cast<int>(denText.size())) out += denText[static_cast<size_t>(denIndex)];
        else if (tok.ch == '0') out += '0';
        else if (tok.ch == '?') out += ' ';
        ++denIndex;
      }
    } else if (tok.kind == Tok::Literal || tok.kind == Tok::Percent) {
      out += text;
    }
  }
}

void renderNumber(const Section& s, double v, std::string& out) {
  if (s.fraction) {
    renderFraction(s, v, out);
    return;
  }
  double x = v;
  for (int i = 0; i < s.percent; ++i) x *= 100;
  for (int i = 0; i < s.scale; ++i) x /= 1000;
  if (!std::isfinite(x)) {
    // So many percent signs that the value overflows.
    appendGeneralNumber(out, v);
    return;
  }
  Decimal d = toDecimal(x);
  int exponent = 0;
  if (s.scientific) {
    const int intPlaces = std::max(s.intDigits, 1);
    bool engineering = false;
    for (const Token& t : s.tokens) {
      if (t.kind == Tok::Exponent) break;
      if (t.kind == Tok::Digit && t.ch == '#') engineering = s.intDigits > 1;
    }
    for (int pass = 0; pass < 2 && d.count > 0; ++pass) {
      const int e = d.point - 1;
      if (engineering) exponent = (e >= 0 ? e / intPlaces : -((-e + intPlaces - 1) / intPlaces)) * intPlaces;
      else exponent = e - (intPlaces - 1);
      Decimal m = d;
      m.point -= exponent;
      const int before = m.point;
      roundTo(m, s.fracDigits);
      const bool carried = m.count > 0 && m.point != before;
      d = m;
      if (!carried || pass == 1) break;
      // Rounding carried into a new digit (9.99 to 10.0): choose the exponent again.
      d.point += exponent;
    }
  } else {
    roundTo(d, s.fracDigits);
  }
  IntegerText integerPart;
  integerDigits(d, integerPart);
  const std::string_view intText = integerPart.view();
  IntegerWriter integer(intText, s.intDigits, s.grouping);
  int lastNonZero = -1;
  for (int j = 0; j < s.fracDigits; ++j) {
    if (d.digitAt(d.point + j) != '0') lastNonZero = j;
  }
  bool inFraction = false, inExponent = false, wroteIntegers = s.intDigits > 0;
  int fracIndex = 0;
  bool exponentWritten = false;
  for (const Token& tok : s.tokens) {
    switch (tok.kind) {
      case Tok::Literal: out += tok.text; break;
      case Tok::Percent: out += '%'; break;
      case Tok::Comma: if (tok.ch == 0) out += ','; break;
      case Tok::General: appendGeneralNumber(out, v); break;
      case Tok::Point:
        if (!wroteIntegers) { out += intText; wroteIntegers = true; }
        out += '.';
        inFraction = true;
        break;
      case Tok::Exponent: {
        if (!wroteIntegers) { out += intText; wroteIntegers = true; }
        inExponent = true;
        out += 'E';
        if (exponent < 0) out += '-';
        else if (tok.ch == '+') out += '+';
        break;
      }
      case Tok::Digit:
        if (inExponent) {
          if (!exponentWritten) {
            appendUnsigned(out, static_cast<uint64_t>(std::abs(exponent)), s.expDigits);
            exponentWritten = true;
          }
        } else if (inFraction) {
          const char c = d.digitAt(d.point + fracIndex);
          if (fracIndex <= lastNonZero || tok.ch == '0') out += c;
          else if (tok.ch == '?') out += ' ';
          ++fracIndex;
        } else {
          integer.placeholder(tok.ch, out);
        }
        break;
      default: break;
    }
  }
}

bool matches(const Section& s, double v) {
  switch (s.op) {
    case CondOp::None: return true;
    case CondOp::Less: return v < s.operand;
    case CondOp::LessEqual: return v <= s.operand;
    case CondOp::Greater: return v > s.operand;
    case CondOp::GreaterEqual: return v >= s.operand;
    case CondOp::Equal: return v == s.operand;
    case CondOp::NotEqual: return v != s.operand;
  }
  return true;
}

// True when a section chosen by its condition only ever sees negative values,
// so it shows them without a sign.
bool conditionImpliesNegative(const Section& s) {
  return (s.op == CondOp::Less && s.operand <= 0) || (s.op == CondOp::LessEqual && s.operand < 0);
}

void renderSection(const Section& s, double v, bool negativeSign, bool date1904, std::string& out) {
  if (s.date) {
    if (negativeSign || !renderDate(s, v, date1904, out)) appendGeneralNumber(out, negativeSign ? -v : v);
    return;
  }
  if (negativeSign) out += '-';
  renderNumber(s, v, out);
}

}  // namespace

struct NumberFormat::Sections {
  std::vector<Section> numeric;    // up to three sections for numbers
  std::optional<Section> text;     // the section for text cells
};

NumberFormat::NumberFormat() = default;
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

NumberFormat NumberFormat::parse(std::string_view code) {
  NumberFormat result;
  if (code.empty() || equalsNoCase(code, "general")) return result;
  // Split at semicolons outside quotes, escapes and brackets.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= code.size(); ++i) {
    if (i == code.size() || code[i] == ';') {
      parts.push_back(code.substr(start, i - start));
      start = i + 1;
      if (i == code.size()) break;
      continue;
    }
    const char c = code[i];
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      i = end == std::string_view::npos ? code.size() - 1 : end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t end = code.find(']', i);
      if (end == std::string_view::npos) return result;
      i = end;
    }
  }
  if (parts.size() > 4) parts.resize(4);
  auto sections = std::make_unique<Sections>();
  for (size_t k = 0; k < parts.size(); ++k) {
    Section s;
    if (!tokenize(parts[k], s)) return result;
    for (const Token& t : s.tokens) {
      if (isDateToken(t.kind)) s.date = true;
      if (t.kind == Tok::Text) s.hasText = true;
    }
    if (s.date) resolveDate(s);
    else resolveNumber(s);
    if (k == 3) sections->text = std::move(s);
    else sections->numeric.push_back(std::move(s));
  }
  // A single section showing "@" is for text; numbers then show in General.
  if (sections->numeric.size() == 1 && sections->numeric[0].hasText && !sections->text) {
    sections->text = std::move(sections->numeric[0]);
    sections->numeric.clear();
  }
  if (sections->numeric.empty() && !sections->text) return result;
  result.sections_ = std::move(sections);
  return result;
}

bool NumberFormat::showsDate() const {
  if (!sections_ || sections_->numeric.empty()) return false;
  for (const Token& t : sections_->numeric[0].tokens) {
    if (t.kind >= Tok::Year2 && t.kind <= Tok::DayFull) return true;
  }
  return false;
}

bool NumberFormat::showsTimeOfDay() const {
  if (!sections_ || sections_->numeric.empty()) return false;
  for (const Token& t : sections_->numeric[0].tokens) {
    if (t.kind >= Tok::Hour && t.kind <= Tok::Second2) return true;
  }
  return false;
}

void NumberFormat::appendNumber(std::string& out, double value, bool date1904) const {
  if (!sections_ || sections_->numeric.empty() || !std::isfinite(value)) {
    appendGeneralNumber(out, value);
    return;
  }
  const std::vector<Section>& s = sections_->numeric;
  const Section* chosen = nullptr;
  bool sign = false;
  const bool conditional = s[0].op != CondOp::None || (s.size() > 1 && s[1].op != CondOp::None);
  if (conditional) {
    if (matches(s[0], value)) chosen = &s[0];
    else if (s.size() > 1 && s[1].op != CondOp::None && matches(s[1], value)) chosen = &s[1];
    else if (s.size() > 2) chosen = &s[2];
    else if (s.size() > 1 && s[1].op == CondOp::None) chosen = &s[1];
    if (!chosen) { appendGeneralNumber(out, value); return; }
    sign = value < 0 && !conditionImpliesNegative(*chosen);
  } else if (s.size() == 1) {
    chosen = &s[0];
    sign = value < 0;
  } else if (value > 0) {
    chosen = &s[0];
  } else if (value < 0) {
    chosen = &s[1];
  } else {
    chosen = s.size() > 2 ? &s[2] : &s[0];
  }
  renderSection(*chosen, std::fabs(value), sign, date1904, out);
}

std::string NumberFormat::formatNumber(double value, bool date1904) const {
  std::string out;
  appendNumber(out, value, date1904);
  return out;
}

void NumberFormat::appendText(std::string& out, std::string_view text) const {
  if (!sections_ || !sections_->text) {
    out += text;
    return;
  }
  for (const Token& tok : sections_->text->tokens) {
    if (tok.kind == Tok::Text) out += text;
    else if (tok.kind == Tok::Literal) out += tok.text;
  }
}

void appendGeneralNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "#NUM!";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  if (value < 0) out += '-';
  const Decimal d = toDecimal(std::fabs(value));
  const int e = d.point - 1;
  if (e < -4 || e >= 15) {
    out += d.digits[0];
    if (d.count > 1) {
      out += '.';
      out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
    }
    out += e < 0 ? "E-" : "E+";
    appendUnsigned(out, static_cast<uint64_t>(std::abs(e)), 2);
    return;
  }
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  for (int i = 0; i < d.point; ++i) out += d.digitAt(i);
  if (d.count > d.point) {
    out += '.';
    out.append(d.digits + d.point, static_cast<size_t>(d.count - d.point));
  }
}

std::optional<std::string_view> builtinFormatCode(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "$#,##0_);($#,##0)";
    case 6: return "$#,##0_);[Red]($#,##0)";
    case 7: return "$#,##0.00_);($#,##0.00)";
    case 8: return "$#,##0.00_);[Red]($#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/??";
    // Dates as an English (United States) installation shows them.
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return std::nullopt;
  }
}

}  // namespace workbook

/*
 * Translates number formats in both directions between OpenDocument data styles and Excel format
 * codes. Reading starts at formatCodeOf, where codeOf looks up a style, has sectionCode turn its
 * pieces into one section of a code and joins the sections of the styles its maps point to.
 * Writing starts at odfDataStyle, which cuts a code with sections, has translate turn each part
 * into elements and wraps the results with styleElement. Both directions prefer no result to a
 * wrong one: what has no counterpart gives an empty string. Nothing is kept between calls.
 */
#include "workbook/ods_styles.h"

#include "text/xml_text.h"

#include <charconv>
#include <optional>

namespace workbook {

namespace {

// The fallback stands in for a missing attribute; one that is present but empty comes back as an
// empty string.
std::string attr(const OdfDataStyle::Piece& p, const std::string& name, const std::string& fallback = "") {
  auto it = p.attributes.find(name);
  return it == p.attributes.end() ? fallback : it->second;
}

// Values outside 0 to 30, numbers too large for an int and text that does not start with a number
// all give the fallback. The results are used as repeat counts for digits, so the range also keeps
// a document from asking for an enormous code.
int intAttr(const OdfDataStyle::Piece& p, const std::string& name, int fallback) {
  const std::string v = attr(p, name);
  int n = fallback;
  if (!v.empty() && std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc()) return fallback;
  return n < 0 || n > 30 ? fallback : n;
}

bool isLong(const OdfDataStyle::Piece& p) { return attr(p, "style") == "long"; }

// Literal text in a format code: characters Excel shows as they are stay
// bare, the rest in quotes.
void appendLiteral(std::string& code, std::string_view text, bool dates) {
  // Collects a run of characters that need quotes, so that they share one pair. Each bare
  // character closes the run first to keep the order: the text " km/h" becomes a space, "km" in
  // quotes, a bare slash and "h" in quotes.
  std::string quoted;
  auto flush = [&] {
    if (quoted.empty()) return;
    code += '"';
    code += quoted;
    code += '"';
    quoted.clear();
  };
  for (char c : text) {
    if (c == '"') {
      // A quote cannot stand inside a quoted run, so the run is closed and the quote is written
      // with a backslash.
      flush();
      code += "\\\"";
    } else if (std::string_view("$-+/():!^&'~{}<>= ").find(c) != std::string_view::npos || (dates && (c == '.' || c == ','))) {
      // Dots and commas come here for dates and times alone. In a number's code they would be read
      // as decimal point and grouping, so there they go into quotes.
      flush();
      code += c;
    } else {
      quoted += c;
    }
  }
  flush();
}

// Formats a number piece as digit placeholders. A replacement text for the decimals or a display
// factor other than 1 gives none, and with it the whole style is given up.
std::optional<std::string> numberPart(const OdfDataStyle::Piece& p) {
  if (!attr(p, "decimal-replacement").empty() || !attr(p, "display-factor", "1").empty() && attr(p, "display-factor", "1") != "1") {
    return std::nullopt;
  }
  const int decimals = intAttr(p, "decimal-places", 0);
  // Capped at `decimals`, since the difference of the two is cast to an unsigned count below and
  // must not be negative. With 3 decimals of which 1 is required the result ends in .0##.
  const int minDecimals = std::min(intAttr(p, "min-decimal-places", decimals), decimals);
  const int integers = intAttr(p, "min-integer-digits", 1);
  std::string out(static_cast<size_t>(integers), '0');
  if (attr(p, "grouping") == "true") {
    while (out.size() < 4) out.insert(out.begin(), '#');
    // The padding to four characters guarantees a digit place in front of the comma: one required
    // digit goes from 0 to ###0 to #,##0.
    out.insert(out.size() - 3, ",");
  } else if (out.empty()) {
    // No required digit and no grouping would leave nothing before the decimal point, so a single
    // optional place is written, as in #.00.
    out = "#";
  }
  if (decimals > 0) {
    out += '.';
    out.append(static_cast<size_t>(minDecimals), '0');
    out.append(static_cast<size_t>(decimals - minDecimals), '#');
  }
  return out;
}

// The code of one style without its maps; none when not exact.
std::optional<std::string> sectionCode(const OdfDataStyle& s) {
  std::string code;
  if (s.red) code += "[Red]";
  const bool percent = s.kind == "percentage-style";
  const bool time = s.kind == "time-style";
  // A time style that does not wrap at 24 hours. The brackets go around the first hours piece, as
  // in [h]:mm, and 36.5 hours then show as 36:30.
  const bool elapsed = time && s.attributes.count("truncate-on-overflow") && s.attributes.at("truncate-on-overflow") == "false";
  bool seenHours = false;
  for (const OdfDataStyle::Piece& p : s.pieces) {
    const std::string& e = p.element;
    if (e == "number") {
      if (!p.attributes.count("decimal-places") && s.kind == "number-style" && s.pieces.size() == 1) {
        // An empty string here is a valid result, unlike nullopt, though codeOf's callers see both
        // as no code.
        return std::string();  // a bare <number:number/> is General
      }
      auto n = numberPart(p);
      if (!n) return std::nullopt;
      code += *n;
    } else if (e == "scientific-number") {
      auto n = numberPart(p);
      if (!n) return std::nullopt;
      code += *n;
      code += "E+";
      code.append(static_cast<size_t>(intAttr(p, "min-exponent-digits", 2)), '0');
    } else if (e == "fraction") {
      // The attribute's presence decides whether there is a whole part at all: with a value of 0
      // the code is # ?/?, without the attribute it is ?/?.
      if (p.attributes.count("min-integer-digits")) {
        const int whole = intAttr(p, "min-integer-digits", 0);
        code += whole == 0 ? std::string("#") : std::string(static_cast<size_t>(whole), '0');
        code += ' ';
      }
      code.append(static_cast<size_t>(std::max(1, intAttr(p, "min-numerator-digits", 1))), '?');
      code += '/';
      // A fixed denominator such as 8 is written as it stands, giving # ?/8; otherwise
      // placeholders are written, at least one.
      const std::string fixed = attr(p, "denominator-value");
      if (!fixed.empty()) code += fixed;
      else code.append(static_cast<size_t>(std::max(1, intAttr(p, "min-denominator-digits", 1))), '?');
    } else if (e == "text") {
      // The percent sign has to stay bare, because in quotes it would be plain text and the value
      // would no longer be shown times 100.
      if (percent && p.text == "%") code += '%';
      else appendLiteral(code, p.text, s.kind == "date-style" || s.kind == "time-style");
    } else if (e == "currency-symbol") {
      // A bracket in the symbol would end the [$...] group early and spoil the rest of the code.
      if (p.text.find_first_of("[]") != std::string::npos) return std::nullopt;
      code += "[$" + p.text + "]";
    } else if (e == "text-content") {
      code += '@';
    } else if (e == "year") {
      code += isLong(p) ? "yyyy" : "yy";
    } else if (e == "month") {
      const bool textual = attr(p, "textual") == "true";
      // Two flags make four forms: mmmm and mmm for names, mm and m for numbers.
      code += textual ? (isLong(p) ? "mmmm" : "mmm") : (isLong(p) ? "mm" : "m");
    } else if (e == "day") {
      code += isLong(p) ? "dd" : "d";
    } else if (e == "day-of-week") {
      code += isLong(p) ? "dddd" : "ddd";
    } else if (e == "hours") {
      const std::string h = isLong(p) ? "hh" : "h";
      code += elapsed && !seenHours ? "[" + h + "]" : h;
      seenHours = true;
    } else if (e == "minutes") {
      code += isLong(p) ? "mm" : "m";
    } else if (e == "seconds") {
      code += isLong(p) ? "ss" : "s";
      const int decimals = intAttr(p, "decimal-places", 0);
      if (decimals > 0) code += "." + std::string(static_cast<size_t>(decimals), '0');
    } else if (e == "am-pm") {
      code += "AM/PM";
    } else {
      return std::nullopt;  // eras, quarters, weeks, fill characters ...
    }
  }
  return code;
}

// Builds the full code, following maps to other styles. The depth limit ends styles that map to
// each other in a circle; the empty result then travels up and empties the whole code. Boolean
// styles have no code of their own and give none.
std::string codeOf(const OdfDataStyles& styles, const std::string& name, int depth) {
  auto it = styles.find(name);
  if (it == styles.end() || depth > 4) return {};
  const OdfDataStyle& s = it->second;
  if (s.kind == "boolean-style") return {};
  auto own = sectionCode(s);
  if (!own) return {};
  if (s.maps.empty()) return *own;
  // The one map LibreOffice and gnumeric write for a negative form: the
  // mapped style for values >= 0, this one for the rest.
  if (s.maps.size() == 1 && s.maps[0].condition == "value()>=0") {
    const std::string positive = codeOf(styles, s.maps[0].style, depth + 1);
    // Without a code for the positive part the sections cannot be put together, and returning the
    // negative part alone would apply it to every value.
    if (positive.empty()) return {};
    return positive + ";" + *own;
  }
  // Here the style itself is what remains for zero, so it goes last: positive;negative;zero is the
  // order Excel expects.
  if (s.maps.size() == 2 && s.maps[0].condition == "value()>0" && s.maps[1].condition == "value()<0") {
    const std::string positive = codeOf(styles, s.maps[0].style, depth + 1);
    const std::string negative = codeOf(styles, s.maps[1].style, depth + 1);
    if (positive.empty() || negative.empty()) return {};
    return positive + ";" + negative + ";" + *own;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Format codes to data styles.

struct Section {
  std::string elements;  // the pieces as ODF elements
  // While translate is running this can also hold "elapsed", a marker it replaces by time-style
  // before returning a good section.
  std::string kind;      // the style element: number-style, percentage-style, ...
  // Once false, the other two fields may be half filled and must not be used.
  bool ok = true;
};

// The minimum of decimals is written only where it differs from their number, matching numberPart,
// which takes a missing minimum as equal. `extra` is inserted as it is and must be finished
// attributes with a leading space.
std::string numberElement(const char* element, int integers, int decimals, int minDecimals, bool grouping, const std::string& extra) {
  std::string out = std::string("<number:") + element + " number:decimal-places=\"" + std::to_string(decimals) + "\"";
  if (minDecimals != decimals) out += " number:min-decimal-places=\"" + std::to_string(minDecimals) + "\"";
  out += " number:min-integer-digits=\"" + std::to_string(integers) + "\"";
  if (grouping) out += " number:grouping=\"true\"";
  out += extra + "/>";
  return out;
}

std::string textElement(const std::string& text) { return "<number:text>" + text::xmlEscaped(text) + "</number:text>"; }

// Reads one section of a code from left to right. Literal characters gather in `literal`, and each
// branch that writes an element flushes them first, so text and fields keep their order. The flags
// record what was seen and decide the style's kind at the end.
Section translate(std::string_view code) {
  Section s;
  std::string literal;
  bool date = false, time = false, percent = false, currency = false, numeric = false;
  auto flushText = [&] {
    if (literal.empty()) return;
    s.elements += textElement(literal);
    literal.clear();
  };
  // The cast is needed because std::tolower is undefined for negative values, which the bytes of a
  // UTF-8 character can be where char is signed.
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  bool lastWasHour = false;
  for (size_t i = 0; i < code.size() && s.ok;) {
    const char c = code[i];
    const char l = lower(c);
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) { s.ok = false; break; }
      literal.append(code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 >= code.size()) { s.ok = false; break; }
      literal += code[i + 1];
      i += 2;
    } else if (c == '[') {
      const size_t end = code.find(']', i);
      if (end == std::string_view::npos) { s.ok = false; break; }
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside[0] == '$') {
        // What follows the dash is a locale and is dropped: [$€-407] keeps the symbol €.
        const size_t dash = inside.find('-');
        const std::string_view symbol = inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1);
        flushText();
        s.elements += "<number:currency-symbol>" + text::xmlEscaped(std::string(symbol)) + "</number:currency-symbol>";
        currency = true;
      } else if (lower(inside.empty() ? ' ' : inside[0]) == 'h' || lower(inside.empty() ? ' ' : inside[0]) == 'm' ||
                 lower(inside.empty() ? ' ' : inside[0]) == 's') {
        // Elapsed time: [h]:mm:ss.
        flushText();
        const char unit = lower(inside[0]);
        const bool longForm = inside.size() > 1;
        s.elements += std::string("<number:") + (unit == 'h' ? "hours" : unit == 'm' ? "minutes" : "seconds") +
                      (longForm ? " number:style=\"long\"" : "") + "/>";
        // The marker outlives the loop so that the checks at the end can tell this case from an
        // ordinary time.
        s.kind = "elapsed";
        time = true;
        lastWasHour = unit == 'h';
      } else if (inside == "RED" || inside == "Red" || inside == "red") {
        // The colour is a matter of the cell's look; the text stays.
      } else {
        s.ok = false;  // conditions, locales, other colours
      }
      i = end + 1;
    } else if (c == '0' || c == '#' || c == '?' || c == ',' || c == '.') {
      // A number: integer digits, grouping, decimals, an exponent, or a fraction.
      flushText();
      size_t j = i;
      // Required integer digits are counted by their zeros, while every place after the point
      // counts as a decimal and the last zero among them sets the minimum. For #,##0.0# that is 1
      // integer digit with grouping, 2 decimals and a minimum of 1.
      int integers = 0, decimals = 0, minDecimals = 0;
      bool grouping = false, point = false;
      while (j < code.size() && std::string_view("0#?,.").find(code[j]) != std::string_view::npos) {
        const char d = code[j];
        if (d == '.') {
          if (point) break;
          point = true;
        } else if (d == ',') {
          grouping = true;
        } else if (point) {
          ++decimals;
          if (d == '0') minDecimals = decimals;
        } else if (d == '0') {
          ++integers;
        }
        ++j;
      }
      if (j < code.size() && (code[j] == 'E' || code[j] == 'e') && j + 1 < code.size() && (code[j + 1] == '+' || code[j + 1] == '-')) {
        size_t k = j + 2;
        int exponent = 0;
        while (k < code.size() && code[k] == '0') ++exponent, ++k;
        // In 0.00E+00 the run gives 1 integer digit and 2 decimals, and the zeros after the sign
        // give 2 exponent digits. Passing the decimals twice leaves out the separate minimum.
        s.elements += numberElement("scientific-number", integers, decimals, decimals, grouping,
                                    " number:min-exponent-digits=\"" + std::to_string(exponent) + "\"");
        j = k;
      } else if (j < code.size() && (code[j] == ' ' || code[j] == '/')) {
        // "# ?/?" or "?/?": a fraction.
        size_t k = j;
        // For # ?/? the run read so far is the whole part and the numerator follows the space. For
        // ?/? there is no whole part and the run itself is the numerator, so its length j - i is
        // used further down.
        bool whole = false;
        if (code[k] == ' ') {
          whole = true;
          ++k;
        }
        int num = 0;
        while (k < code.size() && (code[k] == '?' || code[k] == '0' || code[k] == '#')) ++num, ++k;
        if (k >= code.size() || code[k] != '/') {
          if (!whole) { s.ok = false; break; }
          // A number followed by a space: the space is text.
          s.elements += numberElement("number", integers, decimals, minDecimals, grouping, "");
          // Set here because the continue skips the shared assignment below. `i` stops at the
          // space, which the next round takes as literal text.
          numeric = true;
          i = j;
          continue;
        }
        ++k;
        size_t denStart = k;
        while (k < code.size() && std::isdigit(static_cast<unsigned char>(code[k]))) ++k;
        std::string den;
        if (k > denStart) {
          den = " number:denominator-value=\"" + std::string(code.substr(denStart, k - denStart)) + "\"";
        } else {
          int digits = 0;
          while (k < code.size() && (code[k] == '?' || code[k] == '0' || code[k] == '#')) ++digits, ++k;
          den = " number:min-denominator-digits=\"" + std::to_string(digits) + "\"";
        }
        s.elements += std::string("<number:fraction") + (whole ? " number:min-integer-digits=\"" + std::to_string(integers) + "\"" : "") +
                      " number:min-numerator-digits=\"" + std::to_string(whole ? num : static_cast<int>(j - i)) + "\"" + den + "/>";
        j = k;
      } else {
        s.elements += numberElement("number", integers, decimals, minDecimals, grouping, "");
      }
      numeric = true;
      i = j;
    } else if (c == '%') {
      flushText();
      // The sign gets an element of its own, since sectionCode recognises it by a text that is
      // exactly "%".
      s.elements += textElement("%");
      percent = true;
      ++i;
    } else if (c == '@') {
      flushText();
      s.elements += "<number:text-content/>";
      s.kind = "text-style";
      ++i;
    } else if (l == 'y' || l == 'd' || l == 'h' || l == 's' || l == 'm') {
      flushText();
      size_t j = i;
      while (j < code.size() && lower(code[j]) == l) ++j;
      // The length of the run picks the form: dd is a long day, ddd a short weekday and dddd a
      // long one, mmm and mmmm are month names.
      const size_t n = j - i;
      const char* longAttr = " number:style=\"long\"";
      if (l == 'y') {
        s.elements += std::string("<number:year") + (n > 2 ? longAttr : "") + "/>";
        date = true;
      } else if (l == 'd') {
        if (n >= 3) s.elements += std::string("<number:day-of-week") + (n > 3 ? longAttr : "") + "/>";
        else s.elements += std::string("<number:day") + (n > 1 ? longAttr : "") + "/>";
        date = true;
      } else if (l == 'h') {
        s.elements += std::string("<number:hours") + (n > 1 ? longAttr : "") + "/>";
        time = true;
      } else if (l == 's') {
        std::string extra;
        // The point belongs to the seconds only when a zero follows; ss.00 gives 2 decimal places.
        // Otherwise it is left for the next round.
        if (j + 1 < code.size() && code[j] == '.' && code[j + 1] == '0') {
          size_t k = j + 1;
          while (k < code.size() && code[k] == '0') ++k;
          extra = " number:decimal-places=\"" + std::to_string(k - j - 1) + "\"";
          j = k;
        }
        s.elements += std::string("<number:seconds") + (n > 1 ? longAttr : "") + extra + "/>";
        time = true;
      } else {
        // m is minutes right after hours or right before seconds, else a month.
        size_t k = j;
        while (k < code.size() && std::string_view(":. ").find(code[k]) != std::string_view::npos) ++k;
        // Looks past separators for seconds, so the mm of mm:ss are minutes, while in yyyy-mm-dd
        // they are a month. Three or more letters are a month name wherever they stand.
        const bool beforeSeconds = k < code.size() && lower(code[k]) == 's';
        if ((lastWasHour || beforeSeconds) && n <= 2) {
          s.elements += std::string("<number:minutes") + (n > 1 ? longAttr : "") + "/>";
          time = true;
        } else {
          s.elements += std::string("<number:month") + (n == 2 || n == 4 ? longAttr : "") + (n >= 3 ? " number:textual=\"true\"" : "") + "/>";
          date = true;
        }
      }
      lastWasHour = l == 'h';
      i = j;
      continue;
    } else if (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm") {
      // This test has to come before the one that refuses a leading a, or AM/PM would be rejected
      // with it.
      flushText();
      s.elements += "<number:am-pm/>";
      i += 5;
    } else if (c == '_' || c == '*') {
      // Padding to the width of a character, and fill: not kept.
      if (i + 1 >= code.size()) { s.ok = false; break; }
      // The padding becomes one plain space; the character that gives its width is skipped, as is
      // the one after a fill.
      if (c == '_') literal += ' ';
      i += 2;
    } else if (l == 'e' || l == 'g' || l == 'b' || l == 'a') {
      s.ok = false;  // General inside a code, eras, Buddhist years, a/p
    } else {
      literal += c;
      ++i;
    }
    if (l != 'h' && l != ' ' && l != ':') lastWasHour = lastWasHour && (c == ':' || c == ' ');
  }
  flushText();
  if (!s.ok) return s;
  // The order of these tests ranks the kinds: a date with a time is a date style, and a percent
  // sign outweighs a currency. Digits next to date or time fields are refused, and so is a section
  // of bare text, which has no field to show the value.
  if (s.kind == "text-style") {
    if (numeric || date || time) s.ok = false;
  } else if (s.kind == "elapsed") {
    s.kind = "time-style";
    if (date) s.ok = false;
  } else if (date) {
    s.kind = "date-style";
    if (numeric) s.ok = false;
  } else if (time) {
    s.kind = "time-style";
    if (numeric) s.ok = false;
  } else if (percent) {
    s.kind = "percentage-style";
  } else if (currency) {
    s.kind = "currency-style";
  } else if (numeric) {
    s.kind = "number-style";
  } else {
    s.ok = false;
  }
  return s;
}

// Splits at semicolons outside quotes, escapes and brackets.
std::vector<std::string_view> sections(std::string_view code) {
  // The result has at least one part, so callers may take the first without checking. The parts
  // point into `code` and are valid as long as its characters are.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      // An unclosed quote swallows the rest of the code into the current part, which translate
      // then refuses.
      i = end == std::string_view::npos ? code.size() : end;
    } else if (c == '\\') {
      ++i;
    } else if (c == '[') {
      const size_t end = code.find(']', i);
      i = end == std::string_view::npos ? code.size() : end;
    } else if (c == ';') {
      parts.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // A code that ends in a semicolon gets an empty last part.
  parts.push_back(code.substr(std::min(start, code.size())));
  return parts;
}

// The name goes into the attribute unescaped, so it must not contain markup characters. `inner`
// holds the maps and follows the pieces.
std::string styleElement(const Section& s, const std::string& name, const std::string& inner, bool elapsed) {
  std::string attrs = " style:name=\"" + name + "\"";
  if (elapsed) attrs += " number:truncate-on-overflow=\"false\"";
  return "<number:" + s.kind + attrs + ">" + s.elements + inner + "</number:" + s.kind + ">";
}

}  // namespace

// Gives an empty string for an unknown name, for General and for a style that has no exact code.
std::string formatCodeOf(const OdfDataStyles& styles, const std::string& name) { return codeOf(styles, name, 0); }

// Returns the style elements for a code, or nothing when it is empty, has more than two sections
// or holds something translate refuses. `kind` receives the value type that goes with the first
// section, float unless that is a date, time or percentage.
std::string odfDataStyle(std::string_view code, const std::string& name, std::string& kind) {
  kind = "float";
  if (code.empty()) return {};
  std::vector<std::string_view> parts = sections(code);
  if (parts.size() > 2) return {};
  std::vector<Section> translated;
  for (std::string_view p : parts) {
    translated.push_back(translate(p));
    if (!translated.back().ok) return {};
  }
  const Section& main = translated[0];
  // Looked up in the code itself, because by now translate has turned its marker into time-style.
  const bool elapsed = code.find("[h") != std::string_view::npos || code.find("[H") != std::string_view::npos;
  if (main.kind == "date-style") kind = "date";
  else if (main.kind == "time-style") kind = "time";
  else if (main.kind == "percentage-style") kind = "percentage";
  if (translated.size() == 1) return styleElement(main, name, "", elapsed);
  // Two sections: the first for values >= 0, the second (with its own
  // sign, as written) for the rest.
  if (translated[1].kind != main.kind && !(translated[1].kind == "number-style" && main.kind == "currency-style")) return {};
  // For #,##0.00;[Red]-#,##0.00 and the name N1 this writes N1P0 from the first part and N1 from
  // the second, with a map that sends values from 0 up to N1P0. Cells name N1, and codeOf joins
  // the pair again in the same order.
  std::string out = styleElement(main, name + "P0", "", elapsed);
  // Copied so that its kind can be changed: a negative part without the currency symbol is a
  // number style by itself but has to match the currency style it belongs to.
  Section negative = translated[1];
  negative.kind = main.kind;
  out += styleElement(negative, name, "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"" + name + "P0\"/>", elapsed);
  return out;
}

}  // namespace workbook

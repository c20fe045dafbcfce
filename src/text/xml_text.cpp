/*
 * Appends text to XML output, escaping markup as the place needs and putting U+FFFD where XML 1.0
 * allows no such character. The public functions are instances of one template whose mode is fixed
 * at compile time. It copies a run of plain ASCII in one piece, deals with the character that
 * stopped the run, and starts over.
 */
#include "text/xml_text.h"

#include "text/utf8.h"

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Each mode adds to the one before: nothing escaped, then &, < and >, then the double quote, then
// tab, line feed and carriage return.
enum class Mode { kChars, kText, kQuoted, kAttribute };

template <Mode kMode>
void append(std::string& out, std::string_view s) {
  constexpr bool kEscape = kMode != Mode::kChars;
  constexpr bool kQuote = kMode == Mode::kQuoted || kMode == Mode::kAttribute;
  constexpr bool kAttribute = kMode == Mode::kAttribute;
  out.reserve(out.size() + s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The common case first: a run of printable ASCII that needs nothing.
    size_t run = i;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      // XML parsers turn a literal tab or line break in an attribute value into a space, so that
      // mode stops here and writes character references.
      if (c >= 0x80 || (c < 0x20 && (kAttribute || (c != '\t' && c != '\n' && c != '\r')))) break;
      if (kEscape && (c == '&' || c == '<' || c == '>')) break;
      if (kQuote && c == '"') break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // No mode is tested here, because the run above stops only at characters the mode has to
      // change: with kChars an "&" never gets this far. A change to the stop conditions has to be
      // matched in this chain.
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '"') out += "&quot;";
      else if (c == '\t') out += "&#9;";
      else if (c == '\n') out += "&#10;";
      else if (c == '\r') out += "&#13;";
      else out += kReplacement;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8SequenceLength(s.substr(i), &cp);
    // U+FFFE and U+FFFF are valid UTF-8 but not XML characters; their three bytes give one
    // replacement, while broken input gives one for each bad byte.
    if (n == 0 || cp == 0xFFFE || cp == 0xFFFF) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
}

}  // namespace

void appendXMLText(std::string& out, std::string_view s) { append<Mode::kText>(out, s); }

void appendXMLQuoted(std::string& out, std::string_view s) { append<Mode::kQuoted>(out, s); }

void appendXMLAttribute(std::string& out, std::string_view s) { append<Mode::kAttribute>(out, s); }

void appendXMLChars(std::string& out, std::string_view s) { append<Mode::kChars>(out, s); }

std::string xmlEscaped(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size() + 16);
  if (attribute) appendXMLAttribute(out, s);
  else appendXMLText(out, s);
  return out;
}

}  // namespace text

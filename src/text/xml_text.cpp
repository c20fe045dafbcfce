/*
 * Appends text to a string in a form that XML 1.0 can hold. One template serves both public
 * functions: it copies plain ASCII in runs and stops at a byte that needs escaping, replacing or
 * decoding.
 */
#include "text/xml_text.h"

#include "text/utf8.h"

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <bool kEscape>
void append(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The common case first: a run of printable ASCII that needs nothing.
    size_t run = i;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) break;
      // Without kEscape the three markup characters stay in the run, so the branches that escape
      // them below are reached only when escaping.
      if (kEscape && (c == '&' || c == '<' || c == '>')) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += kReplacement;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8SequenceLength(s.substr(i), &cp);
    // Broken input is replaced byte by byte, so "\xE2\x82" yields two replacements, while U+FFFE
    // is a valid sequence and yields one for its three bytes.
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

void appendXMLText(std::string& out, std::string_view s) { append<true>(out, s); }

void appendXMLChars(std::string& out, std::string_view s) { append<false>(out, s); }

}  // namespace text

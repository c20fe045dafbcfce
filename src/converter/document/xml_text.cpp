/*
 * Escapes text one character at a time: ASCII through a switch that depends on whether the target
 * is content or an attribute, the rest through the UTF-8 decoder.
 */
#include "converter/document/xml_text.h"

#include "text/utf8.h"

namespace converter {

void appendXml(std::string& out, std::string_view in, bool attribute) {
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
          if (attribute) {
            out += "&quot;";
          } else {
            out += '"';
          }
          break;
        case '\t':
        case '\n':
        case '\r':
          if (attribute) {
            // An XML parser turns literal tabs and line ends in an attribute into spaces;
            // character references keep them.
            out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
          } else {
            out += static_cast<char>(c);
          }
          break;
        default:
          // Drops the remaining controls and also DEL.
          if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
          break;
      }
      continue;
    }
    // `decodeUtf8` advances `i`, so the start is kept to copy the original bytes unchanged.
    const size_t start = i;
    const char32_t cp = text::decodeUtf8(in, i);
    if (cp == text::kInvalidUtf8) {
      out += "\xEF\xBF\xBD";
    } else if (cp == 0xFFFE || cp == 0xFFFF || (cp >= 0x80 && cp < 0xA0)) {
      // not allowed (or, for C1 controls, discouraged) in XML
    } else {
      out.append(in.substr(start, i - start));
    }
  }
}

std::string xmlEscaped(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 16);
  appendXml(out, text, attribute);
  return out;
}

}  // namespace converter

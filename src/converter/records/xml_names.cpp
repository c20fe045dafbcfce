#include "converter/records/xml_names.h"

#include "text/utf8.h"
#include "xml/parser.h"

#include <cstdint>

namespace converter {

namespace {

bool isNameStart(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c) {
  return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether expat takes `name` as an element name. Its tables of name
// characters follow XML 1.0 before the fifth edition, which admits fewer
// characters outside ASCII (U+FFBF, say) than the rules above.
bool expatAccepts(const std::string& name) {
  struct Ignore : xml::Handler {
    void start(std::string_view, const char**) override {}
    void end(std::string_view) override {}
  } handler;
  return bool(xml::parse("<" + name + "/>", handler));
}

bool hasNonASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string candidateName(std::string_view name, bool asciiOnly);

}  // namespace

std::string validXMLName(std::string_view name) {
  std::string out = candidateName(name, false);
  // Names outside ASCII are checked with the parser that reads our outputs
  // back; one it refuses keeps its ASCII and gets "_" for the rest.
  if (hasNonASCII(out) && !expatAccepts(out)) out = candidateName(name, true);
  return out;
}

namespace {

std::string candidateName(std::string_view name, bool asciiOnly) {
  if (name.empty()) return "_";
  std::string out;
  out.reserve(name.size() + 1);
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t len = text::utf8SequenceLength(name.substr(i), &cp);
    bool valid = len != 0 && (i == 0 ? isNameStart(cp) : isNameChar(cp)) && !(asciiOnly && cp >= 0x80);
    if (i == 0 && !valid && len != 0 && isNameChar(cp) && !(asciiOnly && cp >= 0x80)) {
      out += '_';  // a digit, "-", "." ... may follow but not begin
      valid = true;
    }
    if (valid) {
      out.append(name.substr(i, len));
    } else {
      out += '_';
    }
    i += len ? len : 1;
  }
  return out;
}

}  // namespace
}  // namespace converter

#include "converter/document/docx.h"

#include "text/utf8.h"
#include "zip/archive.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace converter {

namespace {

constexpr std::string_view kMainPart = "word/document.xml";
constexpr char kSeparator = ' ';  // between a namespace and a local name; no URI holds a space

constexpr std::string_view kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
constexpr std::string_view kCompatibilityNamespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Walker {
  std::string text;
  int inText = 0;      // open w:t elements
  int inTabStops = 0;  // open w:tabs elements, whose w:tab are tab stops
  int inFallback = 0;  // open mc:Fallback elements

  // Splits "namespace local" and tells whether the namespace is WordprocessingML.
  static std::string_view local(const XML_Char* name, bool& word, bool& compatibility) {
    std::string_view full(name);
    const size_t cut = full.rfind(kSeparator);
    const std::string_view ns = cut == std::string_view::npos ? std::string_view() : full.substr(0, cut);
    word = ns == kWordNamespaces[0] || ns == kWordNamespaces[1];
    compatibility = ns == kCompatibilityNamespace;
    return cut == std::string_view::npos ? full : full.substr(cut + 1);
  }

  static void XMLCALL start(void* data, const XML_Char* name, const XML_Char**) {
    auto* w = static_cast<Walker*>(data);
    bool word, compatibility;
    const std::string_view element = local(name, word, compatibility);
    if (compatibility && element == "Fallback") ++w->inFallback;
    if (w->inFallback > 0 || !word) return;
    if (element == "t") {
      ++w->inText;
    } else if (element == "tabs") {
      ++w->inTabStops;
    } else if (element == "tab") {
      if (w->inTabStops == 0) w->text += '\t';
    } else if (element == "br" || element == "cr") {
      w->text += '\n';
    }
  }

  static void XMLCALL end(void* data, const XML_Char* name) {
    auto* w = static_cast<Walker*>(data);
    bool word, compatibility;
    const std::string_view element = local(name, word, compatibility);
    if (compatibility && element == "Fallback") {
      if (w->inFallback > 0) --w->inFallback;
      return;
    }
    if (w->inFallback > 0 || !word) return;
    if (element == "t") {
      if (w->inText > 0) --w->inText;
    } else if (element == "tabs") {
      if (w->inTabStops > 0) --w->inTabStops;
    } else if (element == "p") {
      w->text += '\n';
    }
  }

  static void XMLCALL characters(void* data, const XML_Char* s, int len) {
    auto* w = static_cast<Walker*>(data);
    if (w->inText > 0 && w->inFallback == 0) w->text.append(s, static_cast<size_t>(len));
  }
};

// A parser for the main part, fed chunk by chunk.
class BodyParser {
 public:
  BodyParser() : parser_(XML_ParserCreateNS("UTF-8", kSeparator)) {
    XML_SetUserData(parser_, &walker_);
    XML_SetElementHandler(parser_, Walker::start, Walker::end);
    XML_SetCharacterDataHandler(parser_, Walker::characters);
  }
  ~BodyParser() { XML_ParserFree(parser_); }
  BodyParser(const BodyParser&) = delete;
  BodyParser& operator=(const BodyParser&) = delete;

  Status feed(std::string_view chunk, bool last) {
    do {
      const size_t n = std::min<size_t>(chunk.size(), INT_MAX);
      if (XML_Parse(parser_, chunk.data(), static_cast<int>(n), last && n == chunk.size()) != XML_STATUS_OK) {
        return errorf("parsing {}: {} at line {}, column {}", kMainPart, XML_ErrorString(XML_GetErrorCode(parser_)),
                      XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_) + 1);
      }
      chunk.remove_prefix(n);
    } while (!chunk.empty());
    return {};
  }

  std::string text() { return std::string(trimUnicodeSpace(walker_.text)); }

 private:
  XML_Parser parser_;
  Walker walker_;
};

}  // namespace

Expected<std::string> docxBodyText(std::string_view documentXml) {
  BodyParser parser;
  QV_TRY(parser.feed(documentXml, true));
  return parser.text();
}

Expected<std::string> extractDocxText(const std::string& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) return wrapError("opening docx", std::move(archive).error());
  return docxArchiveText(*archive);
}

Expected<std::string> docxArchiveText(const zip::Archive& archive) {
  const std::optional<uint64_t> entry = archive.find(kMainPart);
  if (!entry) return errorf("{} not found in docx", kMainPart);
  BodyParser parser;
  QV_TRY(archive.streamIndex(*entry, [&](std::string_view chunk) { return parser.feed(chunk, false); }));
  QV_TRY(parser.feed({}, true));
  return parser.text();
}

}  // namespace converter

/*
 * Turns the main part of a DOCX into plain text in one streaming pass, without building a document
 * tree. Bytes go through BodyParser to the XML parser, which calls back into Walker; Walker
 * appends to a single string that is trimmed when the caller asks for it. Counters of open
 * elements decide whether a callback writes anything. The last feed must be flagged as such before
 * the text is read.
 */
#include "converter/document/docx.h"

#include "text/white_space.h"
#include "xml/parser.h"
#include "zip/archive.h"

namespace converter {

namespace {

constexpr std::string_view kMainPart = "word/document.xml";

// Transitional and Strict documents use different namespaces; either one counts as
// WordprocessingML.
constexpr std::string_view kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
constexpr std::string_view kCompatibilityNamespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Walker : xml::Handler {
  std::string body;
  int inText = 0;      // open w:t elements
  int inTabStops = 0;  // open w:tabs elements, whose w:tab are tab stops
  int inFallback = 0;  // open mc:Fallback elements

  // Splits "namespace local" and tells whether the namespace is WordprocessingML.
  static std::string_view local(std::string_view full, bool& word, bool& compatibility) {
    // The local name follows the last separator. A name without one gets an empty namespace, so
    // both flags come out false and the callbacks ignore it.
    const size_t cut = full.rfind(xml::kNamespaceSeparator);
    const std::string_view ns = cut == std::string_view::npos ? std::string_view() : full.substr(0, cut);
    word = ns == kWordNamespaces[0] || ns == kWordNamespaces[1];
    compatibility = ns == kCompatibilityNamespace;
    return cut == std::string_view::npos ? full : full.substr(cut + 1);
  }

  void start(std::string_view name, const char**) override {
    bool word, compatibility;
    const std::string_view element = local(name, word, compatibility);
    // Counted before the early return, so a Fallback nested in another raises the count to 2 and
    // skipping lasts until both have closed.
    if (compatibility && element == "Fallback") ++inFallback;
    if (inFallback > 0 || !word) return;
    if (element == "t") {
      ++inText;
    } else if (element == "tabs") {
      ++inTabStops;
    } else if (element == "tab") {
      if (inTabStops == 0) body += '\t';
    } else if (element == "br" || element == "cr") {
      body += '\n';
    }
  }

  void end(std::string_view name) override {
    bool word, compatibility;
    const std::string_view element = local(name, word, compatibility);
    // Must come before the inFallback check below, or the count would never fall and the rest of
    // the document would be dropped.
    if (compatibility && element == "Fallback") {
      if (inFallback > 0) --inFallback;
      return;
    }
    if (inFallback > 0 || !word) return;
    if (element == "t") {
      if (inText > 0) --inText;
    } else if (element == "tabs") {
      if (inTabStops > 0) --inTabStops;
    } else if (element == "p") {
      // An empty paragraph still adds its line feed: paragraphs "a", empty and "b" give
      // "a\n\nb\n", trimmed to "a\n\nb".
      body += '\n';
    }
  }

  void text(std::string_view s) override {
    // Appends because one element's text may arrive in several calls; whitespace between elements
    // is dropped here.
    if (inText > 0 && inFallback == 0) body.append(s);
  }
};

// A parser for the main part, fed chunk by chunk. The encoding is UTF-8
// whatever the part declares.
class BodyParser {
 public:
  Status feed(std::string_view chunk, bool last) {
    Status fed = parser_.feed(chunk, last);
    if (!fed) return wrapError(fmt::format("parsing {}", kMainPart), std::move(fed).error().orKind(ErrorKind::kBadInput));
    return fed;
  }

  std::string text() { return std::string(text::trimSpace(walker_.body)); }

 private:
  // Declared before parser_, whose initializer uses it.
  Walker walker_;
  xml::Parser parser_{walker_, {.names = xml::Names::kExpanded, .encoding = "UTF-8"}};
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
  // Marks the end of input, since the chunks above were all passed as not last.
  QV_TRY(parser.feed({}, true));
  return parser.text();
}

}  // namespace converter

/*
 * Runs small documents through the XML parser and compares the events and error texts with exact
 * expectations. Most tests use parse for a whole document; those that feed a parser more than once
 * hold a Parser themselves. A Recorder flattens the handler's callbacks into strings, so a parse
 * compares as one list. It never clears that list, so each parse needs a fresh one.
 */
#include "xml/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xml {
namespace {

// Writes every event as a line: "<name a=v", ">name", "'text".
class Recorder : public Handler {
 public:
  void start(std::string_view name, const char** attributes) override {
    std::string line = fmt::format("<{}", name);
    for (size_t i = 0; attributes[i]; i += 2) line += fmt::format(" {}={}", attributes[i], attributes[i + 1]);
    events.push_back(line);
  }
  void end(std::string_view name) override { events.push_back(fmt::format(">{}", name)); }
  void text(std::string_view s) override {
    // Expat may deliver one run of text in several calls, for example around an entity reference.
    // Joining neighbours keeps the expected events independent of those splits. No event is an
    // empty string, so reading [0] is valid.
    if (!events.empty() && events.back()[0] == '\'') events.back() += s;
    else events.push_back(fmt::format("'{}", s));
  }
  std::vector<std::string> events;
};

std::string nested(int depth) {
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<e>";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  return doc;
}

constexpr std::string_view kPrefixed = R"(<w:doc xmlns:w="urn:w" w:id="7"><w:t>a&amp;b</w:t><plain/></w:doc>)";

TEST(XmlParser, NamesArriveAsTheOptionSays) {
  struct Case {
    Names names;
    std::vector<std::string> events;
  };
  // The xmlns:w declaration arrives as an attribute unless namespace processing is on; kExpanded
  // consumes it and turns w:id into "urn:w id". No default namespace is declared, so plain keeps
  // its bare name throughout.
  const Case cases[] = {
      {Names::kAsWritten, {"<w:doc xmlns:w=urn:w w:id=7", "<w:t", "'a&b", ">w:t", "<plain", ">plain", ">w:doc"}},
      {Names::kLocal, {"<doc xmlns:w=urn:w w:id=7", "<t", "'a&b", ">t", "<plain", ">plain", ">doc"}},
      {Names::kExpanded, {"<urn:w doc urn:w id=7", "<urn:w t", "'a&b", ">urn:w t", "<plain", ">plain", ">urn:w doc"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    ASSERT_TRUE(parse(kPrefixed, recorder, {.names = c.names}));
    EXPECT_EQ(recorder.events, c.events) << static_cast<int>(c.names);
  }
}

TEST(XmlParser, PiecesAndChunksReadAsOneDocument) {
  Recorder whole;
  ASSERT_TRUE(parse(kPrefixed, whole));
  // Chunks longer than the piece size, and a document fed a byte at a time
  // with an empty last chunk.
  Recorder pieces;
  // The entity reference in the text is five bytes long, so three-byte pieces must cut through it.
  ASSERT_TRUE(parse(kPrefixed, pieces, {.pieceBytes = 3}));
  EXPECT_EQ(pieces.events, whole.events);
  Recorder bytes;
  Parser parser(bytes);
  for (char c : kPrefixed) ASSERT_TRUE(parser.feed(std::string_view(&c, 1), false));
  ASSERT_TRUE(parser.feed({}, true));
  EXPECT_EQ(bytes.events, whole.events);
}

TEST(XmlParser, DepthIsBounded) {
  struct Case {
    int depth;
    int maxDepth;
    std::string error;  // empty: accepted
  };
  // The limit is inclusive. With a limit of 2, three nested elements leave two "<e" events and no
  // ">e", because the parse stops at the third start.
  const Case cases[] = {
      {1000, kDefaultMaxDepth, ""},
      {1001, kDefaultMaxDepth, "XML nested deeper than 1000 levels"},
      {2, 2, ""},
      {3, 2, "XML nested deeper than 2 levels"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    Status parsed = parse(nested(c.depth), recorder, {.maxDepth = c.maxDepth});
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.depth;
    } else {
      ASSERT_FALSE(parsed) << c.depth;
      EXPECT_EQ(parsed.error().text(), c.error);
      // Nothing past the refused element reached the handler.
      EXPECT_EQ(recorder.events.size(), static_cast<size_t>(c.maxDepth));
    }
  }
}

TEST(XmlParser, RefusalsSayWhatAndWhere) {
  // Each entity from b to f refers 16 times to the one before, so f stands for 16^5 = 1048576
  // copies of a, from a document of under 500 bytes.
  const std::string laughs =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><r>&f;</r>";
  struct Case {
    std::string doc;
    Options options;
    std::string error;
  };
  // Lines and columns count from 1. The mismatched tag is reported at its name, column 7, not at
  // its bracket in column 5; the unclosed "<a>" is reported just past its last byte.
  const Case cases[] = {
      {"<a>\n <b></a>", {}, "mismatched tag at line 2, column 7"},
      {"<a>", {}, "no element found at line 1, column 4"},
      {laughs, {}, "limit on input amplification factor (from DTD and entities) breached at line 1, column 423"},
      // The declared encoding reads the byte; UTF-8 imposed refuses it.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", {.encoding = "UTF-8"},
       "not well-formed (invalid token) at line 1, column 47"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    Status parsed = parse(c.doc, recorder, c.options);
    ASSERT_FALSE(parsed) << c.doc;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  Recorder latin1;
  ASSERT_TRUE(parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", latin1));
  // Expat hands text over as UTF-8, so the single byte E9 becomes two.
  EXPECT_EQ(latin1.events[1], "'\xC3\xA9");
}

TEST(XmlParser, ExternalEntitiesAreNeverRead) {
  const std::string docs[] = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><r>x</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/hostname\"><r>x</r>",
  };
  for (const std::string& doc : docs) {
    Recorder recorder;
    ASSERT_TRUE(parse(doc, recorder)) << doc;
    EXPECT_EQ(recorder.events.front(), "<r");
    EXPECT_EQ(recorder.events.back(), ">r");
    EXPECT_LE(recorder.events.size(), 3u) << doc;
  }
}

TEST(XmlParser, AHandlerFailureStopsTheParseUnchanged) {
  class Stopper : public Recorder {
   public:
    // Records before failing, so the element that triggers the failure is still listed, while its
    // own end event is not.
    void start(std::string_view name, const char** attributes) override {
      Recorder::start(name, attributes);
      if (name == "stop") failure = Error("stopped here");
    }
  };
  Stopper stopper;
  Parser parser(stopper);
  Status parsed = parser.feed("<a><stop/><after/></a>", true);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "stopped here");
  EXPECT_EQ(stopper.events, (std::vector<std::string>{"<a", "<stop"}));
  // The parser takes nothing more.
  EXPECT_EQ(parser.feed("<b/>", true).error().text(), "stopped here");
}

TEST(XmlParser, AttributeByLocalName) {
  // The prefixes are ignored and the first match wins, so "name" gives "Sheet" and not "second".
  // The null ends the array.
  const char* attributes[] = {"r:id", "rId1", "name", "Sheet", "x:name", "second", nullptr};
  EXPECT_EQ(attribute(attributes, "id"), "rId1");
  EXPECT_EQ(attribute(attributes, "name"), "Sheet");
  EXPECT_EQ(attribute(attributes, "ref"), std::nullopt);
}

}  // namespace
}  // namespace xml

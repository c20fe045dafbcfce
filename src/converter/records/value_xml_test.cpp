/*
 * Takes JSON texts through the reader and the XML writer and compares what comes out with the
 * exact expected document, indentation and final line feed included.
 */
#include "converter/records/value_xml.h"

#include "converter/value/json_reader.h"
#include "testing/convert.h"

#include <gtest/gtest.h>

namespace {

std::string xmlOf(std::string json) {
  auto doc = converter::readJSON(std::move(json));
  EXPECT_TRUE(doc) << doc.error().text();
  return testing_support::outputOf([&](const std::string& out) { return converter::writeXMLValue(doc->root, out); });
}

// Put before every expected body below, so the cases hold just what differs.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A sole member holding a list stays under "data", since two "only" elements could not both be the
// root. In the seventh case "@a:b" and "@a?b" both make the attribute name a_b; the first takes
// it, and the second becomes an element whose "@" and "?" each turn into "_", giving _a_b.
TEST(ValueXML, ElementsAttributesTextAndLists) {
  struct Case {
    const char* json;
    std::string xml;
  } cases[] = {
      {R"({"catalog": {"book": [{"@id": "b1", "title": "A & B", "price": 4.5}, {"@id": "b2", "title": null}]}})",
       "<catalog>\n  <book id=\"b1\">\n    <title>A &amp; B</title>\n    <price>4.5</price>\n  </book>\n"
       "  <book id=\"b2\">\n    <title/>\n  </book>\n</catalog>\n"},
      {R"({"a": 1, "b": [true, false], "c": {}})", "<data>\n  <a>1</a>\n  <b>true</b>\n  <b>false</b>\n  <c/>\n</data>\n"},
      {R"([1, {"x": "y"}, [2]])",
       "<data>\n  <item>1</item>\n  <item>\n    <x>y</x>\n  </item>\n  <item>\n    <item>2</item>\n  </item>\n</data>\n"},
      {R"({"p": {"@lang": "en", "#text": "hi <there>", "b": "x"}})", "<p lang=\"en\">hi &lt;there&gt;\n  <b>x</b>\n</p>\n"},
      {R"({"only": [1, 2]})", "<data>\n  <only>1</only>\n  <only>2</only>\n</data>\n"},
      {R"({"1 bad:name": "v", "@a b": "q\"\n"})", "<data a_b=\"q&quot;&#10;\">\n  <_1_bad_name>v</_1_bad_name>\n</data>\n"},
      {R"({"e": {"@a:b": 1, "@a?b": 2}})", "<e a_b=\"1\">\n  <_a_b>2</_a_b>\n</e>\n"},
      {"null", "<data/>\n"},
      {R"("text")", "<data>text</data>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(xmlOf(c.json), std::string(kDeclaration) + c.xml) << c.json;
}

}  // namespace

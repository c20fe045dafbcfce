/*
 * Pins down how XML becomes a value, which documents are refused and what conversions write. Most
 * cases go through read(), which shows the value in its default text form, with objects as
 * map[...] and absent values as <nil>. The others go through convert(), which gives the written
 * output or the error as text.
 */
#include "converter/data/xml_reader.h"
#include "converter/data/data_formats.h"

#include "testing/convert.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

using converter::Document;

// The default text form of the document's value, or "unreadable".
std::string read(std::string_view xml) {
  // The value is allocated in `doc`, which therefore has to live until the text has been made.
  Document doc;
  auto v = converter::readXML(doc, xml);
  return v ? converter::defaultText(*v) : "unreadable";
}

// The text form lists keys in sorted order ("#text" before "@currency", though the attribute is
// added first), so these cases do not check the order of members. In the mixed content the pieces
// "Hello " and " world" are joined as they are, which leaves two spaces.
TEST(XMLReader, Mapping) {
  struct Case { std::string name, in, out; } cases[] = {
      {"root with text", "<greeting>hello</greeting>", "map[greeting:hello]"},
      {"empty leaf is absent", "<r><a/><b></b></r>", "map[r:map[a:<nil> b:<nil>]]"},
      {"leaf text unchanged", "<r><a> x </a></r>", "map[r:map[a: x ]]"},
      {"nested", "<?xml version=\"1.0\"?>\n<library>\n  <book>\n    <title>Dune</title>\n    <year>1965</year>\n  </book>\n</library>\n",
       "map[library:map[book:map[title:Dune year:1965]]]"},
      {"repeated names become a list in document order",
       "<r><item>1</item><other>x</other><item>2</item><item><n>3</n></item></r>",
       "map[r:map[item:[1 2 map[n:3]] other:x]]"},
      {"attributes", "<r id=\"7\" lang='en'><a href=\"x\"/></r>", "map[r:map[@id:7 @lang:en a:map[@href:x]]]"},
      {"attribute and text", "<price currency=\"EUR\">  9.50 </price>", "map[price:map[#text:9.50 @currency:EUR]]"},
      {"mixed content", "<p>Hello <b>big</b> world</p>", "map[p:map[#text:Hello  world b:big]]"},
      {"blank text dropped", "<r>\n  <a>1</a>\n</r>", "map[r:map[a:1]]"},
      {"prefixes kept", "<x:r xmlns:x=\"urn:x\"><x:a>1</x:a></x:r>", "map[x:r:map[@xmlns:x:urn:x x:a:1]]"},
      {"comments and instructions dropped", "<r><!-- c --><?pi data?><a>1</a></r>", "map[r:map[a:1]]"},
      {"CDATA is text", "<r><![CDATA[a < b]]></r>", "map[r:a < b]"},
      {"character references", "<r>&lt;&#65;&amp;</r>", "map[r:<A&]"},
      {"internal entity", "<!DOCTYPE r [<!ENTITY e \"ee\">]><r>&e;</r>", "map[r:ee]"},
      {"declared encoding", std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>"), "map[r:\xC3\xA9]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), c.out) << c.name;
}

std::string convert(std::string_view xml, const std::string& target) {
  return testing_support::outputOf([&](const std::string& output) { return converter::convertContent(std::string(xml), "xml", output, target); });
}

// The repeated "a" becomes a list, and its empty second element is written as null rather than
// left out.
TEST(XMLReader, ConvertsToJSON) {
  EXPECT_EQ(convert("<r id=\"1\"><a>x</a><a/></r>", "json"),
            "{\n  \"r\": {\n    \"@id\": \"1\",\n    \"a\": [\n      \"x\",\n      null\n    ]\n  }\n}\n");
}

TEST(XMLReader, UnreadableContentIsKeptWhole) {
  // The root is never closed, so the whole input becomes the string, its final line break
  // included.
  EXPECT_EQ(convert("<r><a>1</a>\n", "json"), "{\n  \"xml_content\": \"<r><a>1</a>\\n\"\n}\n");
  EXPECT_EQ(convert("", "json"), "{\n  \"xml_content\": \"\"\n}\n");
  EXPECT_EQ(convert("<r/>", "docx"), "error: unsupported target format: docx");
}

TEST(XMLReader, UnreadableDocuments) {
  // The NUL case passes its length of 10, since a string made from the bare literal would end at
  // the NUL and test an unclosed element instead.
  struct Case { std::string name, in; } cases[] = {
      {"empty", ""},
      {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"},
      {"unclosed", "<r><a>1</a>"},
      {"mismatched", "<r></s>"},
      {"text only", "just words"},
      {"invalid UTF-8", "<r>\xFF</r>"},
      {"NUL byte", std::string("<r>a\0b</r>", 10)},
      {"two roots", "<a/><b/>"},
      {"undefined entity", "<r>&nope;</r>"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.in), "unreadable") << c.name;
}

TEST(XMLReader, ExternalEntitiesAreNeverLoaded) {
  // The entity's text would come from a local file; it is skipped instead.
  EXPECT_EQ(read("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>a&x;b</r>"), "map[r:ab]");
  // A document that names an external DTD is still readable; the DTD is passed over and does not
  // make the reading fail.
  EXPECT_EQ(read("<!DOCTYPE r SYSTEM \"file:///etc/hostname\"><r>1</r>"), "map[r:1]");
  EXPECT_EQ(read("<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><r>1</r>"), "map[r:1]");
}

TEST(XMLReader, EntityExpansionIsBounded) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  // Each entity holds ten references to the one before, so lol9 stands for a billion copies of
  // "lol", about 3 GB of text from a very short document.
  for (int i = 1; i <= 9; ++i)
    laughs += fmt::format("<!ENTITY lol{} \"{}\">\n", i, [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k) refs += i == 1 ? "&lol;" : fmt::format("&lol{};", i - 1);
      return refs;
    }());
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  EXPECT_EQ(read(laughs), "unreadable");
}

TEST(XMLReader, DeepNestingIsRefused) {
  // The root's object and every element with a child add a level: 1000 elements nest 1000 levels.
  auto readable = [](int n, std::string_view inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<a>";
    s += inner;
    for (int i = 0; i < n; ++i) s += "</a>";
    return read(s) != "unreadable";
  };
  // The innermost element is a leaf and adds no level, but the object around the root does, so
  // 1000 elements come to exactly 1000.
  EXPECT_TRUE(readable(1000, ""));
  EXPECT_TRUE(readable(1000, "x"));
  EXPECT_FALSE(readable(1001, ""));
  // A repeated name adds a list level.
  EXPECT_TRUE(readable(998, "<b/><b/>"));
  // With 999 elements around it, the list makes 999 + 1 + 1 = 1001 levels, though the elements
  // nest only 1000 deep. The parser accepts this document, and it is the reader's own count that
  // refuses it.
  EXPECT_FALSE(readable(999, "<b/><b/>"));
  EXPECT_FALSE(readable(100000, ""));
}

}  // namespace

/*
 * Checks the text that data conversions write, the errors they return and the warnings they
 * collect. Key-value parsing and XML reading are also tested directly, by comparing the default
 * text of the parsed value. The conversion tests write an input into a scratch directory, run
 * convertData on it and read the output back, through a fixture whose directory lasts for one test
 * or a helper that makes a new one for each call. One test runs the whole program, to see where
 * its warnings are printed.
 */
#include "converter/data/data.h"
#include "converter/data/key_value.h"
#include "converter/data/xml_reader.h"

#include "converter/value/json_reader.h"
#include "converter/value/json_writer.h"
#include "converter/value/yaml_writer.h"

#include "testing/convert.h"
#include "testing/scratch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using converter::Document;
using testing_support::ScratchDir;

// The key-value format a test names by its extension.
converter::KeyValueFormat formatNamed(std::string_view name) {
  if (name == "ini") return converter::KeyValueFormat::kIni;
  if (name == "env") return converter::KeyValueFormat::kEnv;
  // Any other name falls through to properties, so a misspelt extension in a case is parsed by
  // those rules and not reported.
  return converter::KeyValueFormat::kProperties;
}

// The default text prints maps with their keys sorted: NAME before EMPTY in the input comes out as
// map[EMPTY: NAME:word]. These tests therefore say nothing about key order.
std::string keyValue(std::string_view text, std::string_view ext) {
  Document doc;
  return converter::defaultText(converter::parseKeyValue(doc, text, formatNamed(ext)));
}

TEST(KeyValue, Lines) {
  EXPECT_EQ(keyValue("; comment\n# comment\n[section]\nhost = example\nport=8080\n", "ini"),
            "map[section:map[host:example port:8080]]");
  EXPECT_EQ(keyValue("[a]\nname = 1\n[b]\nname = 2\n", "ini"), "map[a:map[name:1] b:map[name:2]]");
  // In the last entry the double quote opens the value and the next one closes it, so the value is
  // 'x and the single quote after it is dropped.
  EXPECT_EQ(keyValue("NAME=\"word\"\nEMPTY=\nQ='it's'\nR=\"'x\"'\n", "env"), "map[EMPTY: NAME:word Q:it's R:'x]");
  EXPECT_EQ(keyValue("NAME=\"word\"\n", "ini"), "map[NAME:word]");
  EXPECT_EQ(keyValue("a:b\n", "properties"), "map[a:b]");
  // The equals sign wins over the earlier colon: the key is a:b and the value c. The value b=c
  // would have shown its equals sign in the text.
  EXPECT_EQ(keyValue("a:b=c\n", "properties"), "map[a:b:c]");
  // A colon separates nothing in INI, and a line without a separator gives no entry.
  EXPECT_EQ(keyValue("a:b\n", "ini"), "map[]");
  // The value of A ends before the hash, which follows a space. Only the first equals sign splits
  // a line, so k holds "v = w", and a line that starts with one is kept under the empty key.
  EXPECT_EQ(keyValue("export A=1 # not a comment\r\n  k  =  v = w  \r\n=x\n", "env"), "map[:x A:1 k:v = w]");
  EXPECT_EQ(keyValue("\xc2\xa0k\xe3\x80\x80=\tv\xe2\x80\x83\n", "ini"), "map[k:v]");  // Unicode white space is trimmed
  EXPECT_EQ(keyValue("", "ini"), "map[]");
}

// Sections, dotenv rules, INI quotes and properties escapes.
TEST(KeyValue, FormatRules) {
  // A section named twice adds to the same map, a dot in its name nests it, and a section replaces
  // an earlier plain value of its name: a=1 followed by [a] leaves only the map. In env a hash
  // starts a comment after white space only, so "8080 # web" is cut while "#not" and "a#b" stay
  // whole. An opening quote that is never closed ends with its line, and V=1 after it is still
  // read.
  struct Case {
    std::string ext, in, out;
  } cases[] = {
      {"ini", "top=1\n[server]\nhost=a\n[database]\nhost=b\n[server]\nport=2\n[a.b]\nc=3\n",
       "map[a:map[b:map[c:3]] database:map[host:b] server:map[host:a port:2] top:1]"},
      {"ini", "a=1\n[a]\nb=2\n[c]\nd=1\n[c.d]\ne=2\n", "map[a:map[b:2] c:map[d:map[e:2]]]"},
      {"ini", "v = \"  x \\\"y\\\" \\\\ \\n z \"\nw = \"a\" b\nx=\"\"\n", "map[v:  x \"y\" \\ \n z  w:\"a\" b x:]"},
      {"ini", "[ spaced ]\n k = v \n[]\nq=1\n", "map[:map[q:1] spaced:map[k:v]]"},
      {"env", "export PORT=8080\nWEB=8080 # web\nH=#not\nT=a#b\n", "map[H:#not PORT:8080 T:a#b WEB:8080]"},
      {"env", "A=\"first  \nsecond\" # c\nB=2\n", "map[A:first  \nsecond B:2]"},
      {"env", "E=\"a\\nb\\\"c\\\\d\\te\\q\"\nS='a\\nb'\n", "map[E:a\nb\"c\\d\te\\q S:a\\nb]"},
      {"env", "U=\"abc\nV=1\n", "map[U:abc V:1]"},
      {"env", "exported=1\nexport\tX=2\n", "map[X:2 exported:1]"},
      {"properties", "key\\ with\\ spaces = value\\twith\\\n    continued\n", "map[key with spaces:value\twithcontinued]"},
      {"properties", "u=\\u00e9\\uD83D\\uDE00\\uDE00\\u12\n", "map[u:\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDu12]"},
      {"properties", "x\\=y=z\nc\\:d:e\n! comment\nsp=\\ lead\\ \n", "map[c:d:e sp: lead  x=y:z]"},
      {"properties", "trail=\\\\\nnext=1\n", "map[next:1 trail:\\]"},
      {"properties", "cont=a\\\n", "map[cont:a]"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyValue(c.in, c.ext), c.out) << c.ext << ": " << c.in;
}

// GoogleTest builds a new fixture for each test, but the calls within one test share its directory
// and write to the same out.TARGET.
class ConvertData : public ::testing::Test {
 protected:
  // Converts `content` saved as in.EXT to TARGET; returns the output or "error: ...".
  std::string convert(std::string_view ext, std::string_view content, std::string_view target) {
    // The extension is passed on explicitly, so the reader follows from it and not from the name
    // of the saved file.
    return testing_support::outputOf(dir, ext, content, target, [&](const std::string& in, const std::string& out) {
      return converter::convertData(converter::conversionOf(in, out, std::string(target), std::string(ext)));
    });
  }
  ScratchDir dir;
};

TEST_F(ConvertData, NestedSources) {
  // A float stays a float even when its value is whole: 30.0 keeps its fraction and 1e6 does not
  // turn into an integer.
  EXPECT_EQ(convert("json", R"({"port": 8080, "ratio": 30.0, "big": 1e6})", "toml"), "port = 8080\nratio = 30.0\nbig = 1e+06\n");
  EXPECT_EQ(convert("json", R"({"port": 8080, "ratio": 30.5})", "yaml"), "port: 8080\nratio: 30.5\n");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it would come back as
  // 9007199254740992 if integers passed through one.
  EXPECT_EQ(convert("json", "[1, 9007199254740993]", "json"), "[\n  1,\n  9007199254740993\n]\n");
  // The quoted "30" stays a string beside the number 30, and b stays ahead of a.
  EXPECT_EQ(convert("yaml", "b: 30\na: [x, \"30\"]\n", "json"), "{\n  \"b\": 30,\n  \"a\": [\n    \"x\",\n    \"30\"\n  ]\n}\n");
  // Only the first document of a YAML stream is converted.
  EXPECT_EQ(convert("yml", "a: 1\n---\nb: 2\n", "yaml"), "a: 1\n");
  // An empty YAML file holds no value, which is null in JSON and an empty file in TOML. An empty
  // TOML file is a table without members, hence {}.
  EXPECT_EQ(convert("yaml", "", "json"), "null\n");
  EXPECT_EQ(convert("yaml", "", "toml"), "");
  EXPECT_EQ(convert("toml", "", "json"), "{}\n");
  EXPECT_EQ(convert("toml", "name = \"x\"\n[server]\nport = 80\nwhen = 1979-05-27T07:32:00Z\n", "yaml"),
            "name: x\nserver:\n    port: 80\n    when: 1979-05-27T07:32:00Z\n");
  EXPECT_EQ(convert("toml", "d = 1979-05-27\n", "json"), "{\n  \"d\": \"1979-05-27\"\n}\n");
  EXPECT_EQ(convert("ini", "host = example\nport=8080\n", "json"), "{\n  \"host\": \"example\",\n  \"port\": \"8080\"\n}\n");
  // Key-value sources give strings only, so YAML needs the quotes; a bare 1 would be read back as
  // a number.
  EXPECT_EQ(convert("properties", "a=1\n", "yml"), "a: \"1\"\n");
}

TEST_F(ConvertData, Failures) {
  EXPECT_EQ(convert("json", "", "yaml"), "error: parsing JSON: no JSON value found");
  // The checks for a missing output hold only while no earlier call in this test has written the
  // same target. The successful conversion to TOML therefore stands after the check of out.toml.
  EXPECT_EQ(dir.read("out.yaml"), "<missing>");
  EXPECT_EQ(convert("json", "{\"a\": 1}", "docx"), "error: unsupported target format: docx");
  EXPECT_EQ(dir.read("out.docx"), "<missing>");
  EXPECT_EQ(convert("yaml", "a: 1\na: 2\n", "json"), "error: parsing YAML: line 2, column 1: duplicate mapping key \"a\"");
  EXPECT_EQ(dir.read("out.json"), "<missing>");
  EXPECT_EQ(convert("toml", "a = ", "json"), "error: parsing TOML: line 1, column 5: Error while parsing key-value pair: encountered end-of-file");
  // An unknown source extension is refused before the target is looked at.
  EXPECT_EQ(convert("dat", "x", "json"), "error: unsupported data source format: dat");
  // Integers above the signed 64-bit range have no TOML form; the streamed file is given up.
  EXPECT_EQ(convert("json", "{\"n\": 18446744073709551615}", "toml"),
            "error: TOML cannot hold the integer 18446744073709551615: it is above the signed 64-bit range");
  EXPECT_EQ(dir.read("out.toml"), "<missing>");
  // A list of tables is wrapped, as CSV rows are, rather than refused.
  EXPECT_EQ(convert("json", "[{\"a\": 1}]", "toml"), "[[data]]\n  a = 1\n");
  // A YAML mapping with a non-string key has no JSON form; nothing is written.
  EXPECT_EQ(convert("yaml", "1: a\n", "json"), "error: JSON cannot hold a mapping whose keys are not all strings");
  EXPECT_EQ(dir.read("out.json"), "<missing>");
  EXPECT_EQ(convert("yaml", "1: a\n", "yaml"), "1: a\n");

  // Past the 32-bit sizes of the generic value: refused before anything is read.
  const std::string big = dir.write("big.json", "");
  // Extends the empty file to one byte more than 4 GiB without writing those bytes, so on a file
  // system with sparse files it takes almost no space.
  ASSERT_EQ(truncate(big.c_str(), (off_t(1) << 32) + 1), 0);
  Status tooBig = converter::convertData(converter::conversionOf(big, dir.file("out.json"), "yaml", "json"));
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().text(), "reading input: " + big + ": larger than 4 GiB, the most a data file may hold");

  Status s = converter::convertData(converter::conversionOf(dir.file("none.json"), dir.file("out.json"), "yaml", "json"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "reading input: open " + dir.file("none.json") + ": No such file or directory");
  // The added "reading input" keeps the error it wraps, so a caller can still reach the cause.
  ASSERT_NE(s.error().cause(), nullptr);
}

// A big top-level array is converted to JSON and YAML a few pieces at a
// time: the bytes are those of the whole value written at once, and a fault
// far into the input fails as the whole-text reader does, leaving nothing.
TEST_F(ConvertData, BigArraysConvertInPiecesExactly) {
  // The text must pass 8 MiB, the size from which the readers try to work in pieces; 9 MiB leaves
  // some room. A smaller input would compare the whole-value path with itself.
  std::string big = "[\n";
  for (int i = 0; big.size() < (size_t{9} << 20); ++i) {
    big += fmt::format("{{\"id\": {}, \"name\": \"user {}\", \"esc\": \"a\\\"b\\u00e9\", \"tags\": [\"x\", {}], \"n\": {}}},\n", i, i,
                       i % 3 ? "true" : "null", i * 0.25);
  }
  // Each row above ends in a comma, so an empty object closes the list.
  big += "{}\n]\n";
  const std::string input = dir.write("big.json", big);
  auto whole = converter::readJSON(big);
  ASSERT_TRUE(whole);
  // These are the two targets whose writer rows have a function for runs.
  for (const char* target : {"json", "yaml"}) {
    const std::string want = dir.file(fmt::format("want.{}", target));
    ASSERT_TRUE(std::string(target) == "json" ? converter::writeJSON(whole->root, want) : converter::writeYAML(whole->root, want));
    const std::string got = dir.file(fmt::format("got.{}", target));
    ASSERT_TRUE(converter::convertData(converter::conversionOf(input, got, target, "json"))) << target;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(testing_support::readFile(got) == testing_support::readFile(want)) << target;
    EXPECT_EQ(testing_support::modeOf(got), testing_support::modeOf(want)) << target;
  }
  // The second text has a string with an invalid escape put in at its middle, the third a letter
  // after the array, and the last loses its final three bytes and with them the closing bracket.
  // All stay above 8 MiB, so they too reach the attempt in pieces.
  for (const std::string& bad : {big.substr(0, big.size() - 6) + ", 1e999]\n", big.substr(0, big.size() / 2) + "\"\\q\"" + big.substr(big.size() / 2),
                                 big + "x", big.substr(0, big.size() - 3)}) {
    const std::string in = dir.write("bad.json", bad);
    // The whole-text reader supplies the expected message, so a fault must be reported in the same
    // words whichever path meets it first.
    auto serial = converter::readJSON(bad);
    ASSERT_FALSE(serial);
    for (const char* target : {"json", "yaml"}) {
      const std::string out = dir.file(fmt::format("out.{}", target));
      Status s = converter::convertData(converter::conversionOf(in, out, target, "json"));
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), "parsing JSON: " + serial.error().text());
      EXPECT_TRUE(testing_support::readFile(out) == "<missing>") << target;
    }
  }
}

}  // namespace

namespace {

// What a conversion of `content` (as "in.EXT") to `target` wrote, and its warnings.
struct Converted {
  // The text of the output file, or "error: " and the message when the conversion failed.
  std::string output;
  std::vector<std::string> warnings;
};
// No extension is passed, so the input's kind has to come from its file name. The directory lives
// only for this call, which is why the output is read into the result before returning. Warnings
// are returned for a failed conversion too.
Converted convertWithWarnings(std::string_view ext, std::string_view content, const std::string& target) {
  ScratchDir dir;
  const std::string in = dir.write(fmt::format("in.{}", ext), std::string(content));
  converter::Conversion job = converter::conversionOf(in, dir.file("out." + target), target);
  Status s = converter::convertData(job);
  return {s ? dir.read("out." + target) : "error: " + s.error().text(), job.warnings->list()};
}

// A null is an empty field or value where the target can leave one empty,
// and left out, with a word, where it cannot (TOML).
TEST(DataNulls, EmptyWhereTheTargetCanHoldItDroppedWithAWordInTOML) {
  // The null stands between two other members, so an empty field and a dropped one give different
  // outputs.
  const std::string json = R"({"a": 1, "n": null, "s": "x"})";
  // The NDJSON case has a single column, where an unquoted empty field would leave a blank line;
  // the quotes keep the row visible. Env output puts the names in upper case, and INI output puts
  // members outside any section under [DEFAULT].
  struct Case {
    std::string ext, content, target, output;
  } cases[] = {
      {"json", json, "csv", "a,n,s\n1,,x\n"},
      {"json", json, "tsv", "a\tn\ts\n1\t\tx\n"},
      {"yaml", "a: 1\nn: ~\ns: x\n", "csv", "a,n,s\n1,,x\n"},
      {"json", json, "env", "A=1\nN=\nS=x\n"},
      {"json", json, "properties", "a=1\nn=\ns=x\n"},
      {"json", json, "ini", "[DEFAULT]\na = 1\nn = \ns = x\n"},
      {"ndjson", "{\"a\": null}\n{\"a\": 2}\n", "csv", "a\n\"\"\n2\n"},
      {"json", json, "toml", "a = 1\ns = \"x\"\n"},
  };
  for (const Case& c : cases) {
    Converted got = convertWithWarnings(c.ext, c.content, c.target);
    EXPECT_EQ(got.output, c.output) << c.ext << " -> " << c.target;
    // However many nulls are dropped, TOML output adds one warning that counts them; the other
    // targets add none.
    EXPECT_EQ(got.warnings.size(), c.target == "toml" ? 1u : 0u) << c.ext << " -> " << c.target;
  }
  // Two nulls in the list and one member make three. The list closes up around the missing
  // elements.
  Converted toml = convertWithWarnings("json", R"({"a": [1, null, null], "b": null})", "toml");
  EXPECT_EQ(toml.output, "a = [1]\n");
  EXPECT_EQ(toml.warnings, std::vector<std::string>{"dropped 3 null values: toml has no null"});
  EXPECT_EQ(convertWithWarnings("json", json, "toml").warnings,
            std::vector<std::string>{"dropped 1 null value: toml has no null"});
}

TEST(DataNulls, TheWarningFollowsTheBatchResultLine) {
  ScratchDir dir;
  dir.write("a.json", R"({"a": 1, "n": null})");
  std::string out, err;
  // A warning does not make the run fail: the exit status is 0, the result line goes to standard
  // output and the warning to standard error.
  EXPECT_EQ(testing_support::runQuarvel({"--to", "toml", "a.json"}, dir.path(), &out, &err), 0);
  EXPECT_EQ(out, "a.json -> a.toml\n");
  EXPECT_TRUE(err.starts_with("a.json: warning: dropped 1 null value: toml has no null\n")) << err;
  EXPECT_NE(err.find("(1 with warnings)"), std::string::npos) << err;
  EXPECT_EQ(dir.read("a.toml"), "a = 1\n");
}

}  // namespace

namespace {

// The XML reader's value of a document, in its default text form.
std::string xmlValue(std::string_view xml) {
  Document doc;
  std::optional<converter::Value> v = converter::readXML(doc, xml);
  // Text the reader rejects gets a fixed string, so two rejected documents would compare as equal.
  return v ? converter::defaultText(*v) : "not XML";
}

TEST(DataXML, AnXMLDocumentThroughJSONComesBackTheSame) {
  // Brings together attributes, a repeated element, an escaped ampersand, an empty element and
  // text mixed with a child element, which JSON has to carry through to the second conversion.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<catalog kind=\"books\">\n  <book id=\"bk101\" lang=\"en\">\n    <author>Gambardella, "
      "Matthew</author>\n    <title>XML &amp; You</title>\n    <price>44.95</price>\n  </book>\n  <book id=\"bk102\">\n"
      "    <author>Ralls, Kim</author>\n    <title/>\n  </book>\n  <note>loose <b>bold</b> text</note>\n</catalog>\n";
  ScratchDir dir;
  const std::string in = dir.write("in.xml", xml);
  ASSERT_TRUE(converter::convertData(converter::conversionOf(in, dir.file("mid.json"), "json")));
  ASSERT_TRUE(converter::convertData(converter::conversionOf(dir.file("mid.json"), dir.file("out.xml"), "xml")));
  // Compares the parsed values, not the bytes, as the layout may differ. The check of the opening
  // lines below also shows that catalog is the root again, without a wrapper around it.
  EXPECT_EQ(xmlValue(dir.read("out.xml")), xmlValue(xml));
  EXPECT_TRUE(dir.read("out.xml").starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog kind=\"books\">\n  <book id=\"bk101\" lang=\"en\">\n"));
}

}  // namespace

namespace {

// The repeated element gives the rows of a table; attributes and child elements its columns.
TEST(DataXML, TheRepeatedElementGivesTheRows) {
  // Only book repeats, so the books are the rows and shelf appears in no column. The second book
  // lacks price and by, which leaves two empty fields: b2,Z,,
  const std::string catalog =
      "<catalog><shelf>A</shelf><book id=\"b1\"><title>X, Y</title><price>4.5</price><by><name>Ann</name></by></book>"
      "<book id=\"b2\"><title>Z</title></book></catalog>";
  // The repeated element may lie deeper, as tag does within meta. An attribute gets an @ before
  // its name only when a child element has the same name. Without a repeated element the root's
  // children make a single row.
  struct Case {
    std::string xml, target, out;
  } cases[] = {
      {catalog, "csv", "id,title,price,by.name\nb1,\"X, Y\",4.5,Ann\nb2,Z,,\n"},
      {catalog, "tsv", "id\ttitle\tprice\tby.name\nb1\tX, Y\t4.5\tAnn\nb2\tZ\t\t\n"},
      {"<r><meta><tag>a</tag><tag>b</tag></meta></r>", "csv", "tag\na\nb\n"},
      {"<r><item id=\"1\"><id>x</id></item><item id=\"2\"/></r>", "csv", "@id,id\n1,x\n2,\n"},
      {"<config><host>h</host><port>1</port></config>", "csv", "host,port\nh,1\n"},
  };
  for (const Case& c : cases) {
    Converted got = convertWithWarnings("xml", c.xml, c.target);
    EXPECT_EQ(got.output, c.out) << c.xml;
  }
}

}  // namespace

namespace {

// Only a table may stand at the top of a TOML document: a list wraps as "data", as CSV rows do.
TEST(DataTOML, ATopLevelListWrapsAsData) {
  EXPECT_EQ(convertWithWarnings("json", R"([{"a": 1}, {"a": 2}])", "toml").output, "[[data]]\n  a = 1\n\n[[data]]\n  a = 2\n");
  EXPECT_EQ(convertWithWarnings("json", "[1, 2]", "toml").output, "data = [1, 2]\n");
  // CSV input reaches TOML through the writer of records, not the one for generic values, so this
  // checks that both use the name "data". Its fields stay text, hence "1" in quotes.
  EXPECT_EQ(convertWithWarnings("csv", "a\n1\n2\n", "toml").output, "[[data]]\n  a = \"1\"\n\n[[data]]\n  a = \"2\"\n");
  EXPECT_EQ(convertWithWarnings("yaml", "- x\n", "toml").output, "data = [\"x\"]\n");
}

}  // namespace

namespace {

// The mark is the three bytes EF BB BF. Left in place before the TSV header, it would become part
// of the first column's name and be written to the output.
TEST(DataMarks, AByteOrderMarkStartsNoKey) {
  EXPECT_EQ(convertWithWarnings("json", "\xEF\xBB\xBF{\"id\": 1}", "csv").output, "id\n1\n");
  EXPECT_EQ(convertWithWarnings("yaml", "\xEF\xBB\xBFid: 1\n", "csv").output, "id\n1\n");
  EXPECT_EQ(convertWithWarnings("tsv", "\xEF\xBB\xBFid\tn\n1\t2\n", "csv").output, "id,n\n1,2\n");
}

}  // namespace

namespace {

// Keys keep their order: a plain CSV through JSON (or YAML) and back is the same bytes.
TEST(DataOrder, APlainCSVThroughJSONAndBackKeepsItsBytes) {
  // The header is not in alphabetical order, so a step that sorted the keys would put age first
  // and fail the comparison.
  const std::string csv = "name,age,city\nAnn,30,Oslo\nBob,25,Rome\n";
  for (const char* middle : {"json", "yaml"}) {
    ScratchDir dir;
    const std::string in = dir.write("in.csv", csv);
    ASSERT_TRUE(converter::convertData(converter::conversionOf(in, dir.file(std::string("mid.") + middle), middle)));
    ASSERT_TRUE(converter::convertData(
        converter::conversionOf(dir.file(std::string("mid.") + middle), dir.file("out.csv"), "csv")));
    EXPECT_EQ(dir.read("out.csv"), csv) << middle;
  }
  // Plain members are written before tables, because a line m = 4 after [a] would belong to a.
  // Within each group the input order stays: z before m, y before b.
  EXPECT_EQ(convertWithWarnings("json", R"({"z": 1, "a": {"y": 2, "b": 3}, "m": 4})", "toml").output,
            "z = 1\nm = 4\n\n[a]\n  y = 2\n  b = 3\n");
}

}  // namespace

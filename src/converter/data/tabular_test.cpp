/*
 * Converts small delimited texts to one target after another and compares the whole output with a
 * literal, so a change of a single byte in a writer shows up here. Nearly every case goes through
 * the convert helper, which turns a failure into an "error: ..." string and lets good and bad
 * inputs be checked alike. Where a literal would not do, the expected bytes come from a second
 * route through the library: the JSON writer over row objects, or the serial writers for an input
 * big enough to be converted in pieces.
 */
#include "converter/data/tabular.h"
#include "converter/data/data_formats.h"

#include "converter/data/csv_reader.h"
#include "converter/data/data.h"
#include "converter/records/record_writers.h"
#include "converter/value/json_writer.h"

#include "testing/convert.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using testing_support::ScratchDir;

const char* kPeople = "name,age\nAlice,30\nBob,25\n";

// Converts `content` read as `ext` to `target` and returns the output, or "error: ..." .
std::string convert(std::string_view content, const std::string& target, const std::string& ext = "csv") {
  // The output file is named after the target, and a failed conversion comes back as text, so a
  // test that expects success also shows the error message when it fails.
  return testing_support::outputOf(
      [&](const std::string& output) { return converter::convertContent(std::string(content), ext, output, target); },
      "out." + target);
}

// Values stay strings: 30 is quoted in JSON, and in YAML too, where the bare form would read back
// as a number.
TEST(Tabular, RecordsBecomeObjectsWithTheColumnsInOrder) {
  EXPECT_EQ(convert(kPeople, "json"),
            "[\n  {\n    \"name\": \"Alice\",\n    \"age\": \"30\"\n  },\n  {\n    \"name\": \"Bob\",\n    \"age\": \"25\"\n  }\n]\n");
  EXPECT_EQ(convert(kPeople, "ndjson"), "{\"name\":\"Alice\",\"age\":\"30\"}\n{\"name\":\"Bob\",\"age\":\"25\"}\n");
}

TEST(Tabular, YAMLAndTOML) {
  EXPECT_EQ(convert(kPeople, "yaml"), "- name: Alice\n  age: \"30\"\n- name: Bob\n  age: \"25\"\n");
  EXPECT_EQ(convert(kPeople, "toml"), "[[data]]\n  name = \"Alice\"\n  age = \"30\"\n\n[[data]]\n  name = \"Bob\"\n  age = \"25\"\n");
  // With a header and no records the list of rows is empty. YAML can write that as [], while TOML
  // has no tables to write and leaves an empty file.
  EXPECT_EQ(convert("name,age\n", "yaml"), "[]\n");
  EXPECT_EQ(convert("name,age\n", "toml"), "");
}

// The JSON of the rows is written straight from the table; it must be what
// the JSON writer makes of the row objects.
TEST(Tabular, RowsJSONIsTheJSONWritersText) {
  // The names cover an embedded space, a byte-order mark that is not at the start of the input, a
  // doubled quote, markup characters and an empty last name. The first record adds a line break, a
  // tab, U+2028, backslashes, bytes that are not valid UTF-8 and control characters; the second
  // has seven empty fields.
  std::string in = "z,\"a b\",\xEF\xBB\xBFid,a,\"q\"\"\",<&>,\n";
  in += "1,\"x\ny\",\"tab\there\",\"\xE2\x80\xA8\",\"\\\\\",\xFF\xC3(,\x01\x1F\n";
  in += "\"\",,,,,,\n";
  converter::Document doc;
  auto table = converter::readCSV(in, ',');
  ASSERT_TRUE(table);
  ScratchDir dir;
  converter::TableRecords records(*table);
  // The expected text takes the long way, from table to row objects to the general JSON writer, so
  // the two routes share the CSV reader but not the layout of the rows.
  ASSERT_TRUE(converter::writeJSON(doc.list(converter::rowObjects(doc, records)), dir.file("expected.json")));
  EXPECT_EQ(convert(in, "json"), dir.read("expected.json"));
}

TEST(Tabular, PositionalTargets) {
  EXPECT_EQ(convert(kPeople, "sql"),
            "INSERT INTO data (name, age) VALUES ('Alice', '30');\nINSERT INTO data (name, age) VALUES ('Bob', '25');\n");
  EXPECT_EQ(convert(kPeople, "html"),
            "<table>\n<thead>\n<tr><th>name</th><th>age</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>Alice</td><td>30</td></tr>\n<tr><td>Bob</td><td>25</td></tr>\n</tbody>\n</table>");
  // The header line is written by the delimited and HTML targets as a row of its own; SQL repeats
  // the names in each statement and XML uses them as element names.
  EXPECT_EQ(convert(kPeople, "tsv"), "name\tage\nAlice\t30\nBob\t25\n");
  EXPECT_EQ(convert(kPeople, "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n"
            "  <row>\n    <name>Alice</name>\n    <age>30</age>\n  </row>\n"
            "  <row>\n    <name>Bob</name>\n    <age>25</age>\n  </row>\n</data>");
}

// A name that is a plain identifier stays bare, as _id9 does; a space, a quote or a leading digit
// brings double quotes. In values a single quote is doubled, and an empty field becomes '' and not
// NULL.
TEST(Tabular, SQLQuotingOfValuesAndNames) {
  EXPECT_EQ(convert("first name,\"x\"\"y\",_id9,9a\nO'Brien,,1,2\n", "sql"),
            "INSERT INTO data (\"first name\", \"x\"\"y\", _id9, \"9a\") VALUES ('O''Brien', '', '1', '2');\n");
  // Keywords are quoted too, so that the statements load.
  EXPECT_EQ(convert("order,On,current_date,orders,value\n1,2,3,4,5\n", "sql"),
            "INSERT INTO data (\"order\", \"On\", \"current_date\", orders, value) VALUES ('1', '2', '3', '4', '5');\n");
}

TEST(Tabular, MarkupIsEscaped) {
  EXPECT_EQ(convert("a<b\na < b & c>\n", "html"),
            "<table>\n<thead>\n<tr><th>a&lt;b</th></tr>\n</thead>\n<tbody>\n<tr><td>a &lt; b &amp; c&gt;</td></tr>\n</tbody>\n</table>");
  EXPECT_EQ(convert("v\na < b & c\n", "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n  <row>\n    <v>a &lt; b &amp; c</v>\n  </row>\n</data>");
}

// A character not allowed in an element name becomes an underscore, one for one, so </row><x>
// gives __row__x_ and cannot close the row early. A leading digit gets an underscore in front, and
// an empty name becomes a single one.
TEST(Tabular, XMLElementNamesAreMadeValid) {
  EXPECT_EQ(convert("first name,1st,</row><x>,\n1,2,3,4\n", "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n  <row>\n"
            "    <first_name>1</first_name>\n    <_1st>2</_1st>\n    <__row__x_>3</__row__x_>\n    <_>4</_>\n"
            "  </row>\n</data>");
}

TEST(Tabular, DelimitedQuoting) {
  // From TSV: a comma, a leading space, quotes, line breaks and "\." are quoted in CSV.
  EXPECT_EQ(convert("a\tb\tc\td\te\tf\n1,2\t x\tsay \"hi\"\t\\.\t\t\xC2\xA0nb\n", "csv", "tsv"),
            "a,b,c,d,e,f\n\"1,2\",\" x\",\"say \"\"hi\"\"\",\"\\.\",,\"\xC2\xA0nb\"\n");
  // A quoted field spanning two lines stays one quoted field.
  EXPECT_EQ(convert("a,b\n\"line1\nline2\",x\n", "tsv"), "a\tb\n\"line1\nline2\"\tx\n");
  // A tab is quoted in TSV output only.
  EXPECT_EQ(convert("a,b\nx\ty,z\n", "tsv"), "a\tb\n\"x\ty\"\tz\n");
  // The same input to CSV leaves the tab bare, since only the output's own delimiter forces
  // quotes.
  EXPECT_EQ(convert("a,b\nx\ty,z\n", "csv"), "a,b\nx\ty,z\n");
}

// Keyed targets hold one value for each name, and the field further right wins. In XML the winner
// takes the place of the first occurrence: a,b,a with 1,2,3 gives a=3 and then b=2. Positional
// targets keep both columns.
TEST(Tabular, RepeatedHeaderNames) {
  const char* in = "a,a\n1,2\n";
  EXPECT_EQ(convert(in, "json"), "[\n  {\n    \"a\": \"2\"\n  }\n]\n");
  EXPECT_EQ(convert(in, "csv"), "a,a\n1,2\n");
  EXPECT_EQ(convert(in, "html"),
            "<table>\n<thead>\n<tr><th>a</th><th>a</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>");
  EXPECT_EQ(convert("a,b,a\n1,2,3\n", "xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n  <row>\n    <a>3</a>\n    <b>2</b>\n  </row>\n</data>");
}

// A header without records is valid input, unlike an empty file. What remains is the frame of each
// format: the header line, an empty table body or root element, nothing at all for SQL and NDJSON,
// and null for JSON.
TEST(Tabular, HeaderOnly) {
  const char* in = "name,age\n";
  EXPECT_EQ(convert(in, "csv"), "name,age\n");
  EXPECT_EQ(convert(in, "tsv"), "name\tage\n");
  EXPECT_EQ(convert(in, "html"), "<table>\n<thead>\n<tr><th>name</th><th>age</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>");
  EXPECT_EQ(convert(in, "sql"), "");
  EXPECT_EQ(convert(in, "xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n</data>");
  EXPECT_EQ(convert(in, "ndjson"), "");
  EXPECT_EQ(convert(in, "json"), "null\n");
}

TEST(Tabular, Errors) {
  EXPECT_EQ(convert("", "json"), "error: empty csv file");
  // Blank lines do not count as a header, so a file of nothing else is as empty as one of zero
  // bytes.
  EXPECT_EQ(convert("\n\r\n", "json", "tsv"), "error: empty tsv file");
  EXPECT_EQ(convert("a,b\n1,2\n1,2,3\n", "json"), "error: parsing csv: record on line 3: wrong number of fields");
  ScratchDir dir;
  std::string out = dir.file("out.docx");
  auto s = converter::convertContent(std::string(kPeople), "csv", out, "docx");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unsupported target format for tabular data: docx");
  struct stat st;
  // The refusal must come before an output file is made, so the path must not exist afterwards.
  EXPECT_NE(::stat(out.c_str(), &st), 0);
  // INI is accepted as a target: each record becomes a section named by its index from 0, with the
  // keys in sorted order, so age comes before name.
  EXPECT_EQ(convert(kPeople, "ini"), "[0]\nage = 30\nname = Alice\n\n[1]\nage = 25\nname = Bob\n");
}

TEST(Tabular, WriteErrorsAreTheFileSystems) {
  ScratchDir dir;
  for (std::string target : {"csv", "json", "html"}) {
    // The parent directory does not exist, so opening the output fails; the message must carry the
    // path asked for and the system's own words.
    auto s = converter::convertContent(std::string(kPeople), "csv", dir.file("missing/out"), target);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "open " + dir.file("missing/out") + ": No such file or directory");
  }
}

// Excel begins a CSV export with a byte-order mark: it is no part of the first name.
TEST(Tabular, AByteOrderMarkIsSkipped) {
  EXPECT_EQ(convert("\xEF\xBB\xBFid\n7\n", "json"), "[\n  {\n    \"id\": \"7\"\n  }\n]\n");
  // The mark is dropped on reading, so it does not come back in CSV output either.
  EXPECT_EQ(convert("\xEF\xBB\xBFid\n7\n", "csv"), "id\n7\n");
}

// A CSV whose first line has no comma is read with the separator its lines hold (European Excel writes ";").
TEST(Tabular, TheSeparatorIsFoundWhenTheFirstLineHasNoComma) {
  // In a,b;c the comma on the first line settles it, although a semicolon stands there too. In
  // "x;y"|z the semicolon is inside quotes and does not count. In a;b|c over 1;2 the semicolon
  // occurs once on both lines but the bar only on the first, so the semicolon wins.
  struct Case {
    const char* in;
    char delimiter;
  } cases[] = {
      {"a;b\n1;2\n", ';'},
      {"a\tb\n1\t2\n", '\t'},
      {"a|b|c\n1|2|3\n", '|'},
      {"a,b;c\n1,2;3\n", ','},
      {"\"x;y\"|z\n1|2\n", '|'},
      {"name\nAnn\n", ','},
      {"a;b|c\n1;2\n", ';'},
      {"", ','},
  };
  for (const Case& c : cases) EXPECT_EQ(converter::sniffDelimiter(c.in, ','), c.delimiter) << c.in;
  // B;b needs quotes in the input, where the semicolon separates fields, but none in the output,
  // where the comma does.
  EXPECT_EQ(convert("name;age\nAnn;30\n\"B;b\";25\n", "csv"), "name,age\nAnn,30\nB;b,25\n");
}

}  // namespace

namespace {

// Every tabular, line and statement source reaches its reader through the data family.
TEST(Tabular, DataFamilyDispatch) {
  struct Case { std::string name, content, target, out; } cases[] = {
      {"in.csv", "a\n1\n", "tsv", "a\n1\n"},
      {"in.tsv", "a\tb\n1\t2\n", "sql", "INSERT INTO data (a, b) VALUES ('1', '2');\n"},
      {"in.ndjson", "{\"a\":1}\n", "csv", "a\n1\n"},
      {"in.jsonl", "{\"a\":1}\n", "ndjson", "{\"a\":1}\n"},
      {"in.xml", "<r>1</r>", "csv", "r\n1\n"},
      {"in.sql", "INSERT INTO t VALUES ('x');", "csv", "col1\nx\n"},
      {"in.json", "{\"a\": \"<b>\"}", "html", "<html><head><meta charset=\"utf-8\"></head><body><pre>{\n  \"a\": \"&lt;b&gt;\"\n}</pre></body></html>"},
      {"in.yaml", "a: 1\n", "xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1</a>\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string in = dir.write(c.name, c.content);
    // The extension is passed separately from the path and decides which reader takes the content;
    // each case name holds a single dot.
    std::string ext = c.name.substr(c.name.find('.') + 1);
    auto s = converter::convertData(converter::conversionOf(in, dir.file("out"), c.target, ext));
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(dir.read("out"), c.out) << c.name;
  }
}

// Inputs of several megabytes are read and written in pieces on several
// threads; the bytes, the permission bits and the first error are those of
// the serial writers over one serial read.
TEST(Tabular, LargeInputsConvertInPiecesExactly) {
  // The input must pass the 8 MiB from which conversion works in pieces, hence 9 MiB; with pieces
  // of about 512 KiB that makes some eighteen. Every fifth record has a quoted line break, so a
  // cut made at just any newline would split a record.
  std::string big = "id,name,comment\n";
  for (int i = 0; big.size() < (size_t{9} << 20); ++i) {
    big += i % 5 == 0 ? fmt::format("{},\"Name {}, First\",\"said \"\"hi\"\"\r\nthen left\"\n", i, i)
                      : fmt::format("{},N{},note {}\n", i, i, i);
  }
  auto table = converter::readCSV(big, ',');
  ASSERT_TRUE(table);
  ScratchDir dir;
  struct Case {
    const char* target;
    std::function<Status(converter::Records&, const std::string&)> serial;
  } cases[] = {
      {"csv", [](converter::Records& r, const std::string& p) { return converter::writeDelimited(r, p, ','); }},
      {"tsv", [](converter::Records& r, const std::string& p) { return converter::writeDelimited(r, p, '\t'); }},
      {"json", converter::writeRowsJSON},
      {"ndjson", converter::writeRowsNDJSON},
  };
  for (const Case& c : cases) {
    // Each serial writer gets its own view of the one table that was read up front.
    converter::TableRecords records(*table);
    const std::string want = dir.file(fmt::format("want.{}", c.target));
    ASSERT_TRUE(c.serial(records, want)) << c.target;
    const std::string got = dir.file(fmt::format("got.{}", c.target));
    ASSERT_TRUE(converter::convertContent(std::string(big), "csv", got, c.target)) << c.target;
    // Compared as a boolean, so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(testing_support::readFile(got) == testing_support::readFile(want)) << c.target;
    struct stat a{}, b{};
    ASSERT_EQ(::stat(got.c_str(), &a), 0);
    ASSERT_EQ(::stat(want.c_str(), &b), 0);
    // The piecewise path passes its own permission bits when it creates the file, so they have to
    // be kept equal to those of the serial writers.
    EXPECT_EQ(a.st_mode, b.st_mode) << c.target;
  }
  // A bad record far into the input fails as the serial read does, and leaves nothing.
  std::string bad = big + "1,2\n" + big.substr(16);
  auto serial = converter::readCSV(bad, ',');
  ASSERT_FALSE(serial);
  const std::string out = dir.file("bad.json");
  auto s = converter::convertContent(std::string(bad), "csv", out, "json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "parsing csv: " + serial.error().text());
  // Pieces before the bad one may already have been handed to the output file; as it is not
  // committed, nothing may appear under the final name.
  EXPECT_EQ(dir.read("bad.json"), "<missing>");
}

}  // namespace

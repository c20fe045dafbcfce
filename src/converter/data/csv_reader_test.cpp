#include "converter/data/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of the table, the header first.
Records all(const converter::Table& t) {
  Records out;
  out.emplace_back(t.header().begin(), t.header().end());
  for (size_t i = 0; i < t.size(); ++i) out.emplace_back(t.record(i).begin(), t.record(i).end());
  return out;
}

TEST(CSVReader, ReadsLeniently) {
  struct Case {
    std::string name, in;
    Records out;
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"final CR dropped", "a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"lone CR stays", "a,b\n1\r2,3\n", {{"a", "b"}, {"1\r2", "3"}}},
      {"empty lines skipped", "\n\na,b\n\r\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",\n,x\n", {{"", ""}, {"", "x"}}},
      {"leading space stays", " a, b\n", {{" a", " b"}}},
      {"quoted delimiter", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"quote inside unquoted field", "a\"b,c\"\n", {{"a\"b", "c\""}}},
      {"bare quote in quoted field", "\"a\"b\",c\n", {{"a\"b", "c"}}},
      {"bare quote runs on", "\"a\"b,c\nd,e\n", {{"a\"b,c\nd,e\n"}}},
      {"line break in quotes", "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"CR LF in quotes stays CR LF", "\"a\r\nb\",c\r\n", {{"a\r\nb", "c"}}},
      {"breaks of both kinds in one field", "\"a\r\nb\nc\r\n\",d\n", {{"a\r\nb\nc\r\n", "d"}}},
      {"a lone CR in quotes", "\"a\rb\",c\n", {{"a\rb", "c"}}},
      {"unterminated quote runs to the end", "x,\"abc\ndef", {{"x", "abc\ndef"}}},
      {"unterminated quote ending in LF", "x,\"abc\n", {{"x", "abc\n"}}},
      {"quoted empty", "\"\",\"\"\n", {{"", ""}}},
      {"quote closing at the end", "a,\"b\"", {{"a", "b"}}},
      {"byte-order mark kept", "\xEF\xBB\xBFid,n\n", {{"\xEF\xBB\xBFid", "n"}}},
      {"NUL bytes are data", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
      {"no comment character", "#a,b\n", {{"#a", "b"}}},
  };
  for (const auto& c : cases) {
    auto t = converter::readCSV(c.in, ',');
    ASSERT_TRUE(t) << c.name << ": " << t.error().text();
    EXPECT_EQ(all(*t), c.out) << c.name;
  }
}

TEST(CSVReader, TabDelimiter) {
  auto t = converter::readCSV("a\tb,c\n\"x\ty\"\tz\n", '\t');
  ASSERT_TRUE(t);
  EXPECT_EQ(all(*t), (Records{{"a", "b,c"}, {"x\ty", "z"}}));
}

TEST(CSVReader, FieldCountFixedByFirstRecord) {
  struct Case { std::string in, error; } cases[] = {
      {"a,b\n1,2\n1,2,3\n", "record on line 3: wrong number of fields"},
      {"a,b\n1\n", "record on line 2: wrong number of fields"},
      // The line on which the record starts, counting quoted line breaks and skipped lines.
      {"a,b\n\"x\ny\",2\n\n3\n", "record on line 5: wrong number of fields"},
  };
  for (const auto& c : cases) {
    auto t = converter::readCSV(c.in, ',');
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().text(), c.error);
  }
}

TEST(CSVReader, NoRecordAtAll) {
  for (std::string in : {"", "\n", "\r\n\n\r"}) {
    auto t = converter::readCSV(in, ',');
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->hasHeader());
  }
}

TEST(CSVReader, ManyRecordsAcrossStorageBlocks) {
  std::string in = "a,b,c\n";
  for (int i = 0; i < 50000; ++i) in += std::to_string(i) + ",\"q\"\"" + std::to_string(i) + "\",z\n";
  auto t = converter::readCSV(in, ',');
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 50000u);
  for (size_t i = 0; i < t->size(); ++i) {
    ASSERT_EQ(t->record(i)[0], std::to_string(i));
    ASSERT_EQ(t->record(i)[1], "q\"" + std::to_string(i));
  }
}

}  // namespace

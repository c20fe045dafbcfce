#include "converter/data/sql.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing_support::ScratchDir;

TEST(SQL, ReadsInsertValues) {
  struct Case {
    std::string name, in;
    Rows out;
  } cases[] = {
      {"lower case", "insert into t (a, b) values ('x', 'y');", {{"x", "y"}}},
      {"other lines ignored", "CREATE TABLE t (a int);\n-- INSERT INTO t VALUES (1);\nSELECT 1;\n", {}},
      {"needs VALUES", "INSERT INTO t SELECT * FROM u;", {}},
      {"must begin with INSERT", "  \tINSERT INTO t VALUES (1);\nREPLACE INTO t VALUES (2);", {{"1"}}},
      {"comma inside quotes", "INSERT INTO t VALUES ('a,b', 'c');", {{"a,b", "c"}}},
      {"parentheses inside quotes", "INSERT INTO t VALUES ('(x)', \"y)\");", {{"(x)", "y)"}}},
      {"doubled quotes", "INSERT INTO t VALUES ('It''s', \"say \"\"hi\"\"\");", {{"It's", "say \"hi\""}}},
      {"backslash escapes", R"(INSERT INTO t VALUES ('a\'b', 'c\"d', 'e\\f', 'g\nh\ti\rj', 'k\%l', "m\"n");)",
       {{"a'b", "c\"d", "e\\f", "g\nh\ti\rj", "k\\%l", "m\"n"}}},
      {"backslash zero", R"(INSERT INTO t VALUES ('a\0b');)", {{std::string("a\0b", 3)}}},
      {"several tuples", "INSERT INTO t VALUES (1, 'a'), (2, 'b'),(3,'c');", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"unquoted kept as written", "INSERT INTO t VALUES ( 42 , NULL,NOW(), COALESCE(a, 'x,y'), -1.5e3 );",
       {{"42", "NULL", "NOW()", "COALESCE(a, 'x,y')", "-1.5e3"}}},
      {"text after the tuples ignored", "INSERT INTO t (a) VALUES ('x') ON DUPLICATE KEY UPDATE a = VALUES(a);",
       {{"x"}}},
      {"returning ignored", "INSERT INTO t VALUES (1), (2) RETURNING id;", {{"1"}, {"2"}}},
      {"no parentheses", "INSERT INTO t VALUES 1, 'a,b' ;", {{"1", "a,b"}}},
      {"unterminated quote runs to the end of the line", "INSERT INTO t VALUES ('a, b);\nINSERT INTO t VALUES ('c');",
       {{"a, b);"}, {"c"}}},
      {"empty values", "INSERT INTO t VALUES ('', ,'x');", {{"", "", "x"}}},
      {"empty tuple", "INSERT INTO t VALUES ();", {{}}},
      {"the first VALUES counts", "INSERT INTO t (VALUES_x, y) VALUES (1, 2);", {{"_x", "y"}}},
      {"CR LF lines", "INSERT INTO t VALUES ('a');\r\nINSERT INTO t VALUES ('b');\r\n", {{"a"}, {"b"}}},
      {"Unicode upper-casing", "\xC4\xB1nsert into t valueſ ('x');", {{"x"}}},
      {"quote after a value kept", "INSERT INTO t VALUES ('a'::text, 'b');", {{"a::text", "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(converter::readSQLInserts(c.in), c.out) << c.name;
}

TEST(SQL, ToJSONAndCSV) {
  ScratchDir dir;
  std::string in = "INSERT INTO t (a, b) VALUES ('x', 'y'), ('z');\nINSERT INTO t VALUES (1, 2, 3);\n";
  ASSERT_TRUE(converter::convertSQL(in, dir.file("o.json"), "json"));
  EXPECT_EQ(dir.read("o.json"),
            "[\n  {\n    \"col1\": \"x\",\n    \"col2\": \"y\"\n  },\n  {\n    \"col1\": \"z\"\n  },\n"
            "  {\n    \"col1\": \"1\",\n    \"col2\": \"2\",\n    \"col3\": \"3\"\n  }\n]");
  ASSERT_TRUE(converter::convertSQL(in, dir.file("o.csv"), "csv"));
  EXPECT_EQ(dir.read("o.csv"), "col1,col2\nx,y\nz,<nil>\n1,2\n");
}

TEST(SQL, ColumnOrder) {
  ScratchDir dir;
  std::string in = "INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,10,11,12);";
  ASSERT_TRUE(converter::convertSQL(in, dir.file("o.csv"), "csv"));
  EXPECT_EQ(dir.read("o.csv"),
            "col1,col2,col3,col4,col5,col6,col7,col8,col9,col10,col11,col12\n1,2,3,4,5,6,7,8,9,10,11,12\n");
  ASSERT_TRUE(converter::convertSQL(in, dir.file("o.json"), "json"));
  std::string json = dir.read("o.json");
  EXPECT_LT(json.find("\"col1\""), json.find("\"col10\""));
  EXPECT_LT(json.find("\"col12\""), json.find("\"col2\""));
}

TEST(SQL, NoRowsAndRefusedTargets) {
  ScratchDir dir;
  ASSERT_TRUE(converter::convertSQL("SELECT 1;", dir.file("o.json"), "json"));
  EXPECT_EQ(dir.read("o.json"), "null");
  ASSERT_TRUE(converter::convertSQL("", dir.file("o.csv"), "csv"));
  EXPECT_EQ(dir.read("o.csv"), "");
  for (std::string target : {"yaml", "tsv", "xlsx"}) {
    auto s = converter::convertSQL("INSERT INTO t VALUES (1);", dir.file("o." + target), target);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "unsupported target format for SQL: " + target);
    EXPECT_EQ(dir.read("o." + target), "<missing>");
  }
}

}  // namespace

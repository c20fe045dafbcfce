/*
 * Checks SQL reading at two levels. The first tests call the parsers directly and compare the
 * tuples, table names and column names they return. The later ones mostly run whole conversions,
 * where inserts and CREATE TABLE column lists are joined into rows and written as JSON, YAML, CSV,
 * TSV or XLSX. Expected output is compared in full nearly everywhere, so a change in a writer's
 * layout shows up here as well as a change in the reader.
 */
#include "converter/data/sql.h"
#include "converter/data/data_formats.h"

#include "testing/scratch.h"
#include "testing/xlsx_readback.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing_support::ScratchDir;

// The values of every row read, a null written "<null>".
Rows values(std::string_view in) {
  Rows out;
  for (const converter::SQLInsert& insert : converter::readSQLInserts(in))
    for (const converter::SQLRow& row : insert.rows) {
      // The row is added before its values, so the empty tuple () still counts as a row, one
      // without values.
      out.emplace_back();
      for (const auto& v : row) out.back().push_back(v.text ? *v.text : "<null>");
    }
  return out;
}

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
      {"unquoted kept as written", "INSERT INTO t VALUES ( 42 , NULLS,NOW(), COALESCE(a, 'x,y'), -1.5e3 );",
       {{"42", "NULLS", "NOW()", "COALESCE(a, 'x,y')", "-1.5e3"}}},
      {"unquoted NULL is null", "INSERT INTO t VALUES (NULL, null, Null, 'NULL', \"null\");",
       {{"<null>", "<null>", "<null>", "NULL", "null"}}},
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
  for (const auto& c : cases) EXPECT_EQ(values(c.in), c.out) << c.name;
}

// A quoted part loses its quotes before the dot joins it to the next, so `db`.`My Table` reads as
// db.My Table, and the doubled backquote in `a``b` leaves one. In the last case the head stops at
// the first VALUES, just after "(", so the column list is never closed and no columns are kept.
TEST(SQL, ReadsTableAndColumnNames) {
  struct Case {
    std::string in, table;
    std::vector<std::string> columns;
  } cases[] = {
      {"INSERT INTO t (id, name) VALUES (1, 'a');", "t", {"id", "name"}},
      {"insert into `db`.`My Table` (`a``b`, \"c\", [d]) values (1,2,3);", "db.My Table", {"a`b", "c", "d"}},
      {"INSERT IGNORE INTO \"T\" VALUES (1);", "T", {}},
      {"INSERT OR REPLACE INTO t(a,b) VALUES (1,2);", "t", {"a", "b"}},
      {"INSERT t VALUES (1);", "t", {}},
      {"INSERT INTO intonation VALUES (1);", "intonation", {}},
      {"INSERT INTO t (VALUES_x, y) VALUES (1, 2);", "t", {}},
  };
  for (const Case& c : cases) {
    auto inserts = converter::readSQLInserts(c.in);
    // Must stop the test on failure, because the next lines index the first insert.
    ASSERT_EQ(inserts.size(), 1u) << c.in;
    EXPECT_EQ(inserts[0].table, c.table) << c.in;
    EXPECT_EQ(inserts[0].columns, c.columns) << c.in;
  }
}

// Gives the file's content, or "error: " and the message, so that one comparison covers success
// and failure. "dump" stands in for the input's name, which becomes the sheet name when there is
// at most one table.
std::string convert(std::string_view in, const std::string& target) {
  ScratchDir dir;
  auto s = converter::convertContent(std::string(in), "sql", dir.file("o." + target), target, "dump");
  if (!s) return "error: " + s.error().text();
  return dir.read("o." + target);
}

TEST(SQL, NamedColumnsAndNull) {
  const std::string in = "INSERT INTO t (id, name) VALUES (1, NULL), (2, 'b');\n";
  EXPECT_EQ(convert(in, "json"),
            "[\n  {\n    \"id\": 1,\n    \"name\": null\n  },\n  {\n    \"id\": 2,\n    \"name\": \"b\"\n  }\n]\n");
  // The null name becomes an empty field, so the first record ends in its comma.
  EXPECT_EQ(convert(in, "csv"), "id,name\n1,\n2,b\n");
  EXPECT_EQ(convert(in, "tsv"), "id\tname\n1\t\n2\tb\n");
  EXPECT_EQ(convert(in, "yaml"), "- id: 1\n  name: null\n- id: 2\n  name: b\n");
}

TEST(SQL, SeveralTables) {
  // The users rows are split by an orders insert. They must still be gathered in one table, placed
  // where users first appeared, ahead of orders.
  const std::string in =
      "INSERT INTO users (id, name) VALUES (1, 'Ann');\n"
      "INSERT INTO `orders` (id, user_id, total) VALUES (10, 1, 9.5);\n"
      "INSERT INTO users (id, name) VALUES (2, 'Bob');\n";
  EXPECT_EQ(convert(in, "json"),
            "{\n  \"users\": [\n    {\n      \"id\": 1,\n      \"name\": \"Ann\"\n    },\n    {\n      \"id\": 2,\n      \"name\": \"Bob\"\n    }\n  ],\n"
            "  \"orders\": [\n    {\n      \"id\": 10,\n      \"user_id\": 1,\n      \"total\": 9.5\n    }\n  ]\n}\n");
  EXPECT_EQ(convert(in, "yaml"),
            "users:\n    - id: 1\n      name: Ann\n    - id: 2\n      name: Bob\norders:\n    - id: 10\n      user_id: 1\n      total: 9.5\n");
  // A delimited file has room for one header only, so two tables are an error that names them
  // rather than a merged file.
  EXPECT_EQ(convert(in, "csv"),
            "error: the SQL file holds 2 tables (users, orders); convert it to json, yaml or xlsx to keep them apart");
  EXPECT_EQ(convert(in, "tsv"),
            "error: the SQL file holds 2 tables (users, orders); convert it to json, yaml or xlsx to keep them apart");
  ScratchDir dir;
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.xlsx"), "xlsx", "dump"));
  EXPECT_EQ(testing_support::readWithOpenpyxl(dir.file("o.xlsx")),
            "sheet users\ns:\"id\" | s:\"name\"\nn:1 | s:\"Ann\"\nn:2 | s:\"Bob\"\n"
            "sheet orders\ns:\"id\" | s:\"user_id\" | s:\"total\"\nn:10 | n:1 | n:9.5\n");
  // A single table takes the input's name, so the sheet is dump and not t. The quoted '007' stays
  // text and keeps its zeros, and the null is read back as an empty cell, shown as "-".
  ASSERT_TRUE(converter::convertContent("INSERT INTO t VALUES ('007', NULL);", "sql", dir.file("one.xlsx"), "xlsx", "dump"));
  EXPECT_EQ(testing_support::readWithOpenpyxl(dir.file("one.xlsx")), "sheet dump\ns:\"col1\" | s:\"col2\"\ns:\"007\" | -\n");
}

TEST(SQL, ToJSONAndCSV) {
  ScratchDir dir;
  // Column names belong to the statement, not the table. The second insert names none and no
  // CREATE TABLE exists, so its values go to col1 to col3, not to a and b. The tuple ('z') is
  // shorter than its column list and simply has no member b.
  std::string in = "INSERT INTO t (a, b) VALUES ('x', 'y'), ('z');\nINSERT INTO t VALUES (1, 2, 3);\n";
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.json"), "json"));
  EXPECT_EQ(dir.read("o.json"),
            "[\n  {\n    \"a\": \"x\",\n    \"b\": \"y\"\n  },\n  {\n    \"a\": \"z\"\n  },\n"
            "  {\n    \"col1\": 1,\n    \"col2\": 2,\n    \"col3\": 3\n  }\n]\n");
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.csv"), "csv"));
  // The header holds the columns of every row, so no value is lost.
  EXPECT_EQ(dir.read("o.csv"), "a,b,col1,col2,col3\nx,y,,,\nz,,,,\n,,1,2,3\n");
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.xlsx"), "xlsx", "dump"));
  EXPECT_EQ(testing_support::readWithOpenpyxl(dir.file("o.xlsx")),
            "sheet dump\ns:\"a\" | s:\"b\" | s:\"col1\" | s:\"col2\" | s:\"col3\"\n"
            "s:\"x\" | s:\"y\" | - | - | -\ns:\"z\" | - | - | - | -\n- | - | n:1 | n:2 | n:3\n");
}

// Text that only reads like a CREATE TABLE (in an insert's values, another
// statement's quoted text, a comment) names no table and no columns.
TEST(SQL, CreateTableOutsideQuotesAndInsertsOnly) {
  // Each decoy is passed over by a different rule: line comment, block comment, insert line, and
  // quoted text with a doubled apostrophe. The "#" line is no comment to the reader, so the
  // apostrophe in "don't" opens quoted text, which must end with that line or the real CREATE
  // TABLE below would be swallowed.
  const std::string in =
      "-- CREATE TABLE people (bad1, bad2);\n"
      "/* CREATE TABLE people (bad3) */\n"
      "# don't stop reading here\n"
      "CREATE TABLE people (name TEXT, age INTEGER);\n"
      "INSERT INTO people VALUES ('CREATE TABLE people (x, y);', 1);\n"
      "UPDATE people SET name = 'it''s CREATE TABLE people (z)' WHERE age = 1;\n"
      "INSERT INTO people VALUES ('Bob', 2);\n";
  std::vector<converter::SQLCreateTable> tables = converter::readSQLCreateTables(in);
  // One extra match would matter: for an insert without columns, the last CREATE TABLE of the same
  // name wins, so a decoy could rename every column.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].columns, (std::vector<std::string>{"name", "age"}));
  EXPECT_EQ(convert(in, "csv"), "name,age\n\"CREATE TABLE people (x, y);\",1\nBob,2\n");
}

// Without a column list, an insert takes the names of its table's CREATE TABLE;
// unquoted numbers are numbers (those a double would round stay text), quoted values text.
TEST(SQL, CreateTableNamesTheColumnsAndLiteralsKeepTheirTypes) {
  // The commas in DECIMAL(10, 2) and '0,0' must not split an item, and the PRIMARY KEY and
  // CONSTRAINT items give no column, which leaves four names. The third tuple has five values, so
  // the last is called col5. Its first value is above the signed 64-bit maximum of
  // 9223372036854775807 and has 20 digits, too many for a number, so it is kept as text, as is
  // 1e400.
  const std::string in =
      "CREATE TABLE IF NOT EXISTS `orders` (\n  `id` INTEGER PRIMARY KEY,\n  customer VARCHAR(40) NOT NULL,\n"
      "  total DECIMAL(10, 2) DEFAULT '0,0',\n  note TEXT,\n  PRIMARY KEY (id),\n  CONSTRAINT c CHECK (total > 0)\n);\n"
      "INSERT INTO orders VALUES (1, 'Ann', 19.99, NULL), (2, '007', -3, 'x'), (12345678901234567890, 'b', 1e400, 5, 6);\n";
  EXPECT_EQ(convert(in, "json"),
            "[\n  {\n    \"id\": 1,\n    \"customer\": \"Ann\",\n    \"total\": 19.99,\n    \"note\": null\n  },\n"
            "  {\n    \"id\": 2,\n    \"customer\": \"007\",\n    \"total\": -3,\n    \"note\": \"x\"\n  },\n"
            "  {\n    \"id\": \"12345678901234567890\",\n    \"customer\": \"b\",\n    \"total\": \"1e400\",\n"
            "    \"note\": 5,\n    \"col5\": 6\n  }\n]\n");
  std::vector<converter::SQLCreateTable> tables = converter::readSQLCreateTables(in);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].table, "orders");
  EXPECT_EQ(tables[0].columns, (std::vector<std::string>{"id", "customer", "total", "note"}));
}

TEST(SQL, ColumnOrder) {
  ScratchDir dir;
  // Twelve values are needed to tell first-seen order from alphabetical order, which would put
  // col10, col11 and col12 before col2.
  std::string in = "INSERT INTO t VALUES (1,2,3,4,5,6,7,8,9,10,11,12);";
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.csv"), "csv"));
  EXPECT_EQ(dir.read("o.csv"),
            "col1,col2,col3,col4,col5,col6,col7,col8,col9,col10,col11,col12\n1,2,3,4,5,6,7,8,9,10,11,12\n");
  ASSERT_TRUE(converter::convertContent(std::string(in), "sql", dir.file("o.json"), "json"));
  std::string json = dir.read("o.json");
  // The closing quote is part of the search text, so "col1" cannot match inside "col10". Sorted
  // names would pass this check too; the next one catches them.
  EXPECT_LT(json.find("\"col1\""), json.find("\"col10\""));
  EXPECT_LT(json.find("\"col2\""), json.find("\"col12\""));
}

TEST(SQL, NoRowsAndRefusedTargets) {
  ScratchDir dir;
  ASSERT_TRUE(converter::convertContent("SELECT 1;", "sql", dir.file("o.json"), "json"));
  // Having no rows looks different per writer: absent becomes null in JSON, CSV gets an empty file
  // without a header, and YAML's writer takes the empty list.
  EXPECT_EQ(dir.read("o.json"), "null\n");
  ASSERT_TRUE(converter::convertContent("", "sql", dir.file("o.csv"), "csv"));
  EXPECT_EQ(dir.read("o.csv"), "");
  ASSERT_TRUE(converter::convertContent("", "sql", dir.file("o.yaml"), "yaml"));
  EXPECT_EQ(dir.read("o.yaml"), "[]\n");
  // These targets have no writer for SQL, so the conversion is refused before the input is read,
  // and the last check confirms that no output file was left behind.
  for (std::string target : {"xml", "toml", "ndjson"}) {
    auto s = converter::convertContent("INSERT INTO t VALUES (1);", "sql", dir.file("o." + target), target);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "unsupported target format for SQL: " + target);
    EXPECT_EQ(dir.read("o." + target), "<missing>");
  }
}

}  // namespace

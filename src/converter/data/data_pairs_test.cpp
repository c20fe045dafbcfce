// Every data pair the catalogue offers, for a typical file of each data
// extension: each converts; every workbook opens in openpyxl and ssconvert
// with its cells; every SQL output loads into sqlite3 and gives back the rows
// the CSV output holds.
#include "base/files.h"
#include "converter/converter.h"
#include "catalogue/catalogue.h"
#include "process/process.h"
#include "testing/scratch.h"
#include "testing/xlsx_readback.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace {

using testing_support::ScratchDir;

struct Source {
  std::string ext, content;
};

// The order matters: the check of read[0] below expects the first workbook to come from the csv
// entry. The small samples still cover nesting, lists, quoting, escapes and an absent value (Bob's
// age in the sql entry).
const Source kSources[] = {
    {"csv", "name,age,city\nAnn,30,Oslo\nBob,25,Rome\n"},
    {"tsv", "name\tage\tcity\nAnn\t30\tOslo\nBob\t25\tRome\n"},
    {"json", R"({"name": "quarvel", "version": 1.5, "server": {"host": "localhost", "port": 8080}, "tags": ["a", "b"], "on": true})"},
    {"yaml", "name: quarvel\nversion: 1.5\nserver:\n  host: localhost\n  port: 8080\ntags: [a, b]\non: true\n"},
    {"yml", "name: quarvel\nversion: 1.5\nserver:\n  host: localhost\n  port: 8080\ntags: [a, b]\non: true\n"},
    {"toml", "name = \"quarvel\"\nversion = 1.5\ntags = [\"a\", \"b\"]\non = true\n[server]\nhost = \"localhost\"\nport = 8080\n"},
    {"xml", "<catalog><book id=\"1\"><title>Dune</title><price>9.50</price></book></catalog>"},
    {"ini", "; settings\nname = quarvel\n[server]\nhost = localhost\nport = 8080\n[database]\nhost = db\n"},
    {"env", "# settings\nexport PORT=8080\nNAME=\"my app\" # the name\nQ='it's'\nEMPTY=\n"},
    {"properties", "# settings\ngreeting=Hello\\tWorld\nkey\\ with\\ space=v\nlong=a\\\n  b\nu=\\u00e9\n"},
    {"ndjson", "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n"},
    {"jsonl", "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n"},
    {"sql", "INSERT INTO people (name, age) VALUES ('Ann', 30), ('Bob', NULL);\n"},
};

TEST(DataPairs, EveryOfferedPairConverts) {
  ScratchDir dir;
  size_t pairs = 0;
  std::vector<std::string> workbooks, sqls;
  std::map<std::string, std::string> csvOf;  // SQL output -> the CSV output of the same input
  for (const Source& s : kSources) {
    const std::string input = dir.write("in/t." + s.ext, s.content);
    for (const std::string& target : catalogue::GetAvailableFormats(s.ext)) {
      const std::string out = dir.file(s.ext + "-" + target);
      ASSERT_TRUE(files::makeDirs(out));
      converter::Result r = converter::Convert(converter::conversionOf(input, "", target), out);
      ++pairs;
      ASSERT_FALSE(r.Err) << s.ext << " -> " << target << ": " << r.Err->text();
      EXPECT_NE(testing_support::readFile(r.OutputPath), "<missing>") << s.ext << " -> " << target;
      if (target == "xlsx") workbooks.push_back(r.OutputPath);
      if (target == "sql") {
        sqls.push_back(r.OutputPath);
        csvOf[r.OutputPath] = s.ext == "csv" ? input : dir.file(s.ext + "-csv/t.csv");
      }
    }
  }
  EXPECT_EQ(pairs, 102u);

  // Workbooks: openpyxl and ssconvert both read them.
  std::vector<std::string> read = testing_support::readWithOpenpyxl(workbooks);
  for (size_t i = 0; i < workbooks.size(); ++i) {
    EXPECT_EQ(read[i].find("openpyxl failed"), std::string::npos) << workbooks[i] << ": " << read[i];
    EXPECT_EQ(read[i].rfind("sheet t\n", 0), 0u) << workbooks[i] << ": " << read[i];
    process::Result r = process::run({"/usr/bin/ssconvert", {"--export-type=Gnumeric_stf:stf_csv", workbooks[i], workbooks[i] + ".csv"}});
    EXPECT_TRUE(r.status) << workbooks[i] << ": " << r.output;
  }
  EXPECT_EQ(testing_support::readFile(dir.file("csv-xlsx/t.xlsx.csv")), "name,age,city\nAnn,30,Oslo\nBob,25,Rome\n");
  EXPECT_EQ(read[0], "sheet t\ns:\"name\" | s:\"age\" | s:\"city\"\ns:\"Ann\" | n:30 | s:\"Oslo\"\ns:\"Bob\" | n:25 | s:\"Rome\"\n");

  // SQL outputs: loaded into sqlite3 after a table of their columns, they give back the CSV output's rows
  // (numbers unquoted, so they load as numbers).
  for (const std::string& sql : sqls) {
    const std::string text = testing_support::readFile(sql);
    const size_t open = text.find(" ("), close = text.find(") VALUES");
    ASSERT_NE(close, std::string::npos) << sql << ": " << text;
    const std::string columns = text.substr(open + 2, close - open - 2);
    process::Result r = process::run({"/usr/bin/sqlite3",
                                      {"-batch", "-bail", "-header", "-separator", ",", "-cmd",
                                       "CREATE TABLE data (" + columns + ")", "-cmd", ".read " + sql, ":memory:",
                                       "SELECT * FROM data"}});
    ASSERT_TRUE(r.status) << sql << ": " << r.output;
    // SQLite holds a boolean as the integer 1 or 0.
    const std::string csv = std::regex_replace(std::regex_replace(testing_support::readFile(csvOf[sql]), std::regex(",true\n"), ",1\n"),
                                               std::regex(",false\n"), ",0\n");
    EXPECT_EQ(r.output, csv) << sql;
  }
}

}  // namespace

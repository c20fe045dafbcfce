// Every data pair the catalogue offers, from inputs with nested values, nulls,
// numbers, booleans, key orders that are not sorted and four scripts: each
// output read back by its format's own standard reader holds what the input
// (read by its own) holds, as far as the target can hold it - every value,
// type, key path and key order (data_readback_test.py says how each target
// holds a value).
#include "base/files.h"
#include "catalogue/catalogue.h"
#include "converter/converter.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScratchDir;

// One input file of the test. The extension picks the targets from the catalogue, names the file
// as in/t.EXT and tells the Python script which reader to use.
struct Source {
  std::string ext, content;
};

// An extension may stand here once only: its input is in/t.EXT and its outputs go to a directory
// named EXT, and the script reads them after the last conversion, so a second entry would
// overwrite the first one's files. A new entry also changes the pair counts expected below.
const Source kSources[] = {
    {"json",
     R"([{"id": 1, "city": "Zürich", "ratio": 1.5, "capital": false, "mayor": null, "tags": ["Αθήνα", "東京"],)"
     R"( "address": {"street": "القاهرة 5", "zip": "8001"}},)"
     "\n"
     R"( {"id": 2, "city": "O'Brien, \"東京\"", "ratio": -3, "capital": true, "mayor": "Ann", "tags": ["x", "y"],)"
     R"( "address": {"street": "a < b & c", "zip": "0042"}}])"},
    {"yaml",
     "zeta: first\nserver:\n  host: Zürich\n  ports: [8080, 8443]\n  tls:\n    enabled: true\n    cert: null\n"
     "owner: ~\nratio: 0.25\nalpha:\n  - name: Αθήνα\n    size: 3\n  - name: 東京\n    size: -1.5\n"},
    {"yml", "city:\n  name: 東京\n  districts:\n    - name: Shibuya\n      people: 230000\n    - name: القاهرة\n"
            "      people: null\n  note: \"a < b & c\"\n"},
    {"toml",
     "title = \"Städte\"\ncount = 2\n[[rows]]\nid = 1\ncity = \"Zürich\"\nratio = 1.5\ncapital = false\n"
     "tags = [\"Αθήνα\", \"東京\"]\n[rows.address]\nstreet = \"القاهرة 5\"\nzip = \"8001\"\n[[rows]]\nid = 2\n"
     "city = \"O'Brien, \\\"東京\\\"\"\nratio = -3.0\ncapital = true\ntags = [\"x\", \"y\"]\n[rows.address]\n"
     "street = \"a < b & c\"\nzip = \"0042\"\n"},
    {"csv", "id,city,ratio,note\n1,Zürich,1.5,\n2,\"O'Brien, \"\"東京\"\"\",-3,\"two\nlines\"\n3,القاهرة,0.25,a < b & c\n"},
    {"tsv", "id\tcity\tratio\n1\tZürich\t1.5\n2\tΑθήνα\t-3\n"},
    {"xml",
     "<catalog><book id=\"bk1\"><title>Zürich</title><price>9.50</price><tags><tag>Αθήνα</tag><tag>東京</tag></tags>"
     "</book><book id=\"bk2\"><title>a &lt; b &amp; c</title><price>12</price><tags><tag>القاهرة</tag><tag>x</tag>"
     "</tags></book></catalog>\n"},
    {"ini", "[server]\nhost = Zürich\nport = 8080\n\n[database]\nname = 東京\nempty =\n"},
    {"env", "NAME=Zürich\nPORT=8080\nGREETING=\"hello world\"\nEMPTY=\n"},
    {"properties", "greeting=\\u0391\\u03b8\\u03ae\\u03bd\\u03b1\nport=8080\nserver.host=\\u6771\\u4eac\n"},
    {"ndjson",
     R"({"id": 1, "city": "Zürich", "mayor": null, "tags": ["Αθήνα", "東京"], "address": {"street": "القاهرة 5"}})"
     "\n"
     R"({"id": 2, "city": "a < b & c", "mayor": "Ann", "tags": ["x", "y"], "address": {"street": "z"}, "extra": true})"
     "\n"},
    {"jsonl", "{\"b\": 1, \"a\": [1.5, null]}\n{\"b\": 2, \"a\": [\"東京\", false]}\n"},
    {"sql",
     "CREATE TABLE people (id INTEGER, city TEXT, ratio REAL, note TEXT);\n"
     "INSERT INTO people VALUES (1, 'Zürich', 1.5, NULL);\n"
     "INSERT INTO people VALUES (2, 'O''Brien, 東京', -3, 'x, y');\n"
     "INSERT INTO people VALUES (3, 'القاهرة', 0.25, 'a < b & c');\n"},
};

TEST(DataReadBack, EveryOfferedPairHoldsTheInputsValues) {
  ScratchDir dir;
  // The script's path comes first, then four arguments for each converted pair.
  std::vector<std::string> args = {std::string(QUARVEL_SOURCE_DIR) + "/src/converter/data/data_readback_test.py"};
  size_t pairs = 0;
  for (const Source& s : kSources) {
    const std::string input = dir.write("in/t." + s.ext, s.content);
    for (const std::string& target : catalogue::GetAvailableFormats(s.ext)) {
      // Every input has the base name t, so a directory for each extension keeps the outputs of
      // yaml and yml, for example, apart.
      const std::string out = dir.file(s.ext);
      ASSERT_TRUE(files::makeDirs(out));
      converter::Result r = converter::Convert(converter::conversionOf(input, "", target), out);
      ASSERT_FALSE(r.Err) << s.ext << " -> " << target << ": " << r.Err->text();
      // The script receives the input as well as the output, since it compares the values of the
      // two. The order of these four arguments is its interface.
      args.insert(args.end(), {s.ext, input, target, r.OutputPath});
      ++pairs;
    }
  }
  // Guards against a catalogue that offers fewer pairs, which would otherwise pass with less
  // tested. Offering a new pair means raising this number and the one at the end.
  EXPECT_EQ(pairs, 102u);
  process::Result read = process::run({"/usr/bin/python3", args});
  ASSERT_TRUE(read.status) << read.output;
  size_t ok = 0;
  // Takes one verdict from each finished line; text after the last newline is not looked at. A
  // line that does not begin with "ok " is reported as a failure of its own, and the loop goes on,
  // so one run shows all the failing pairs.
  for (size_t start = 0, end; (end = read.output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = read.output.substr(start, end - start);
    if (line.starts_with("ok ")) ++ok;
    else ADD_FAILURE() << line;
  }
  // A script that ends well but reports on too few pairs fails here.
  EXPECT_EQ(ok, 102u);
}

}  // namespace

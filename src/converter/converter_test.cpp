#include "converter/converter.h"

#include "catalogue/catalogue.h"

#include "testing/scratch.h"
#include "testing/xlsx_builder.h"
#include "xml/parser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <set>
#include <thread>

namespace {

using converter::outputPathFor;
using testing_support::ScratchDir;

// ".env" is all extension, so its base is empty and the output is just ".json", while "a.tar.gz"
// loses only ".gz". "./a.json" to json collides with its input once both paths are in clean form.
TEST(Convert, OutputNaming) {
  struct Case { const char* input; const char* target; const char* dir; const char* output; } cases[] = {
      {"photos/Cat.JPG", "png", "", "photos/Cat.png"},
      {"photos/Cat.JPG", "png", "out", "out/Cat.png"},
      {"./notes.md", "html", "", "notes.html"},
      {".env", "json", "", ".json"},
      {"a.tar.gz", "json", "", "a.tar.json"},
      {"a.json", "json", "", "a_converted.json"},
      {"./a.json", "json", "", "a_converted.json"},
      {"Photo.JPEG", "webp", "", "Photo.webp"},
      {"README", "txt", "", "README.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(outputPathFor(c.input, c.target, c.dir), c.output) << c.input;
}

TEST(Convert, UnknownCategoryIsRefused) {
  auto r = converter::Convert(converter::conversionOf("a.tar.gz", "", "json"), "");
  EXPECT_EQ(r.InputPath, "a.tar.gz");
  EXPECT_EQ(r.OutputPath, "a.tar.json");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "unsupported file type: gz");
  r = converter::Convert(converter::conversionOf("Makefile", "", "json"), "");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "unsupported file type: ");
}

// The catalogue offers what the format tables convert, and nothing more:
// every offered pair resolves to a reader and a writer row, and every row
// is reached by some offered pair (of any category the table serves: audio
// and video share the media table).
TEST(Convert, TheCatalogueAndTheFormatTablesAgree) {
  using Rows = std::vector<std::vector<std::string_view>>;
  struct Reach {
    std::string categories;
    std::set<std::string> readers, writers;  // offered by the catalogue
  };
  std::map<std::pair<Rows, Rows>, Reach> tables;
  for (const std::string& ext : catalogue::Extensions()) {
    const std::string category = catalogue::DetectCategory(ext);
    std::optional<converter::FamilyFormats> formats = converter::FormatsOf(category);
    if (!formats) continue;
    Reach& reach = tables[{formats->readers, formats->writers}];
    if (reach.categories.find(category) == std::string::npos) reach.categories += (reach.categories.empty() ? "" : "/") + category;
    reach.readers.insert(ext);
    for (const std::string& target : catalogue::GetAvailableFormats(ext)) {
      EXPECT_TRUE(formats->resolves(ext, target)) << ext << " -> " << target;
      reach.writers.insert(target);
    }
  }
  EXPECT_FALSE(tables.empty());
  for (const auto& [rows, reach] : tables) {
    const auto reached = [](const std::vector<std::string_view>& names, const std::set<std::string>& offered) {
      for (std::string_view name : names)
        if (offered.count(std::string(name))) return true;
      return false;
    };
    for (const auto& row : rows.first)
      EXPECT_TRUE(reached(row, reach.readers)) << reach.categories << " reads " << (row.empty() ? "" : row[0]);
    for (const auto& row : rows.second)
      EXPECT_TRUE(reached(row, reach.writers)) << reach.categories << " writes " << (row.empty() ? "" : row[0]);
  }
}

// Callers decide by an error's kind, which every wrapping keeps.
TEST(Convert, ErrorsCarryTheirKind) {
  testing_support::ScratchDir dir;
  dir.write("bad.json", "{\"a\": ");
  dir.write("deep.json", std::string(5000, '[') + std::string(5000, ']'));
  dir.write("a.json", "{\"a\": 1}");
  dir.write("a.png", "not a picture");
  struct Case {
    std::string input, target;
    ErrorKind kind;
    int errnum;
  } cases[] = {
      {"a.tar.gz", "json", ErrorKind::kUnsupported, 0},
      {"a.json", "mp3", ErrorKind::kUnsupported, 0},
      {"bad.json", "yaml", ErrorKind::kBadInput, 0},
      {"a.png", "jpg", ErrorKind::kBadInput, 0},
      {"deep.json", "yaml", ErrorKind::kTooLarge, 0},
      {"none.json", "yaml", ErrorKind::kIO, ENOENT},
  };
  for (const Case& c : cases) {
    converter::Result r = converter::Convert(converter::conversionOf(dir.file(c.input), "", c.target), "");
    ASSERT_TRUE(r.Err) << c.input;
    EXPECT_EQ(r.Err->kind(), c.kind) << c.input << ": " << r.Err->text();
    EXPECT_EQ(r.Err->errnum(), c.errnum) << c.input;
  }
}

TEST(Convert, ListedFilesAreNeverTargets) {
  // a.csv -> json and a.json -> csv would otherwise overwrite each other.
  std::vector<std::string> listed = {"a.csv", "a.json", "a_converted.json"};
  // Both a.json and a_converted.json are listed, so the search reaches its counter, which starts
  // at 2.
  EXPECT_EQ(outputPathFor("a.csv", "json", "", listed), "a_converted_2.json");
  EXPECT_EQ(outputPathFor("a.json", "csv", "", listed), "a_converted.csv");
  EXPECT_EQ(outputPathFor("x/b.png", "webp", "", listed), "x/b.webp");
}

// Paths that differ even in clean form can still be one file. Only a comparison on disk shows it,
// so this test needs real files and a link.
TEST(Convert, SameFileByAnotherSpelling) {
  ScratchDir dir;
  dir.write("a.json", "{}");
  dir.write("a.yaml", "x: 1");
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link").c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::vector<std::string> listed = {"a.json", "a.yaml"};
  // -d naming the input's own folder by its absolute path, or through a link
  std::string absolute = outputPathFor("a.json", "json", dir.path());
  std::string linked = outputPathFor("a.json", "json", "link");
  // link/a.yaml is the listed a.yaml itself
  std::string listedTwin = outputPathFor("a.json", "yaml", "link", listed);
  std::string fresh = outputPathFor("a.json", "toml", "link", listed);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(absolute, dir.path() + "/a_converted.json");
  EXPECT_EQ(linked, "link/a_converted.json");
  EXPECT_EQ(listedTwin, "link/a_converted.yaml");
  EXPECT_EQ(fresh, "link/a.toml");
}

// One run's outputs never meet: each step reserves in order, with what is
// listed at that moment, and gets the path shown.
TEST(OutputReservations, NoTwoInputsOfARunShareAnOutput) {
  ScratchDir dir;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Only the folders have to exist: a claim is keyed by the folder's real path and the last
  // element, not by the file itself.
  ASSERT_EQ(mkdir("x", 0755), 0);
  ASSERT_EQ(mkdir("y", 0755), 0);
  ASSERT_EQ(mkdir("out", 0755), 0);
  struct Step {
    std::string input, target, dir;
    std::vector<std::string> listed;
    std::string output;
  } steps[] = {
      {"a.csv", "yaml", "", {"a.csv", "a.json"}, "a.yaml"},
      {"a.json", "yaml", "", {"a.csv", "a.json"}, "a_converted.yaml"},
      // The fallback collides too: a.csv's own name is taken by itself.
      {"a.csv", "csv", "", {"a.csv", "a.json"}, "a_converted.csv"},
      {"a.json", "csv", "", {"a.csv", "a.json"}, "a_converted_2.csv"},
      // Another spelling of a claimed path is the same path.
      {"./b.json", "yaml", "", {}, "b.yaml"},
      {dir.path() + "/b.toml", "yaml", "", {}, dir.path() + "/b_converted.yaml"},
      // Two folders into one -d folder.
      {"x/012.md", "html", "out", {"x/012.md", "y/012.md"}, "out/012.html"},
      {"y/012.md", "html", "out", {"x/012.md", "y/012.md"}, "out/012_converted.html"},
      // The same input again gets its own path back, even once that output is listed.
      {"a.csv", "yaml", "", {"a.csv", "a.json", "a.yaml"}, "a.yaml"},
      {"x/012.md", "html", "out", {"out/012.html"}, "out/012.html"},
  };
  converter::OutputReservations reservations;
  std::vector<std::string> got;
  // The order matters, as each step meets the claims of those before it. In the fourth, a.csv is
  // listed and a_converted.csv was just claimed by a.csv, so a.json gets a_converted_2.csv. When
  // a.csv asks for yaml again, its own claim is found before the list is consulted.
  for (const Step& s : steps) got.push_back(reservations.reserve(s.input, s.target, s.dir, s.listed));
  ASSERT_EQ(chdir(cwd), 0);
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(got[i], steps[i].output) << steps[i].input;
}

TEST(OutputReservations, AnIndexedListIsKeptOffAsAGivenOneIs) {
  ScratchDir dir;
  dir.write("a.yaml", "listed");
  dir.write("sub/c.yaml", "listed");
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
  const std::vector<std::string> listed{dir.file("a.csv"), dir.file("./a.yaml"), dir.file("sub/c.yaml"),
                                        dir.file("b.json")};
  // The calls below pass no list of their own, so listed files are kept off through this index
  // alone.
  converter::OutputReservations indexed(listed);
  // Textually, in clean form, and through another spelling of a listed file on disk.
  EXPECT_EQ(indexed.reserve(dir.file("a.csv"), "yaml", ""), dir.file("a_converted.yaml"));
  // link/c.yaml and sub/c.yaml differ as text. Their shared last element finds the entry in
  // listedByName_, and the comparison on disk then shows one file.
  EXPECT_EQ(indexed.reserve(dir.file("c.json"), "yaml", dir.file("link")), dir.file("link/c_converted.yaml"));
  EXPECT_EQ(indexed.reserve(dir.file("b.json"), "toml", ""), dir.file("b.toml"));
}

// The inputs are all called t.json in different folders, so they compete for the same names in
// /out. Which thread gets which name depends on timing, so only the set of names is checked.
TEST(OutputReservations, ManyThreadsNeverGetOnePath) {
  converter::OutputReservations reservations;
  std::vector<std::string> got(64);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element of got, which needs no lock.
    threads.emplace_back([&, i] { got[i] = reservations.reserve("/nowhere/in" + std::to_string(i) + "/t.json", "yaml", "/out"); });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_EQ(distinct.count("/out/t.yaml"), 1u);
  // 64 claims take t.yaml, t_converted.yaml and then _2 to _63, which is 1 + 1 + 62 names.
  EXPECT_EQ(distinct.count("/out/t_converted_63.yaml"), 1u);
}

// Out of memory ends the one conversion with an error; the next one, in the
// same process, still works. Run in a child under an address-space limit
// (the sanitizers reserve more address space than any limit allows).
TEST(Convert, OutOfMemoryIsAnErrorAndTheNextConversionWorks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not work with the sanitizers";
#else
  ScratchDir scratch;
  std::string big = "[1";
  big.reserve(64 << 20);
  while (big.size() < (64 << 20)) big += ",1";
  big += "]";
  std::string bigPath = scratch.write("big.json", big);
  std::string smallPath = scratch.write("small.json", "[1, 2]");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    struct rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
    converter::Result r = converter::Convert(converter::conversionOf(bigPath, "", "yaml"), "");
    // Wherever the allocation fails, the error says so and is of the too-large kind.
    if (!r.Err || r.Err->kind() != ErrorKind::kTooLarge || !r.Err->text().ends_with("out of memory")) {
      std::fprintf(stderr, "big: %s\n", r.Err ? r.Err->text().c_str() : "converted");
      ::_exit(2);
    }
    r = converter::Convert(converter::conversionOf(smallPath, "", "yaml"), "");
    if (r.Err) {
      std::fprintf(stderr, "small: %s\n", r.Err->text().c_str());
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing_support::readFile(scratch.file("small.yaml")), "- 1\n- 2\n");
#endif
}

// Ignores the elements, so that the result of xml::parse alone decides.
struct WellFormed : xml::Handler {
  void start(std::string_view, const char**) override {}
  void end(std::string_view) override {}
};

// Control characters, U+FFFE and bytes that are not UTF-8 in the values of
// a table, a data file or a workbook never make an XML output malformed.
TEST(Convert, XMLOutputsAreAlwaysWellFormed) {
  ScratchDir scratch;
  const std::string fffd = "\xEF\xBF\xBD";
  testing_support::WorkbookLayout book;
  book.sharedStrings = std::vector<std::string>{"h_x0001_", "bell_x0001_here", "_xFFFE_"};
  book.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c></row>"
                       "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c></row>"}};
  ASSERT_TRUE(testing_support::writeWorkbook(scratch.file("book.xlsx"), book));
  struct Case {
    std::string name, content, expected;
  } cases[] = {
      {"table.csv", "v\nbell\x01here\n\xff\xfe\n\"\xEF\xBF\xBE\x1b[31m\"\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n  <row>\n    <v>bell" + fffd + "here</v>\n  </row>\n  <row>\n    <v>" +
           fffd + fffd + "</v>\n  </row>\n  <row>\n    <v>" + fffd + fffd + "[31m</v>\n  </row>\n</data>"},
      {"table.tsv", "v\tw\n\x01\t\xed\xa0\x80\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n  <row>\n    <v>" + fffd + "</v>\n    <w>" + fffd + fffd + fffd +
           "</w>\n  </row>\n</data>"},
      {"data.json", "{\"k\": \"bell\\u0001here \\uFFFE \\uFFFF\"}",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<k>bell" + fffd + "here " + fffd + " " + fffd + "</k>\n"},
      {"book.xlsx", "",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spreadsheet>\n  <row>\n    <h_>bell" + fffd + "here</h_>\n  </row>\n"
       "  <row>\n    <h_>" + fffd + "</h_>\n  </row>\n</spreadsheet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.content.empty() ? scratch.file(c.name) : scratch.write(c.name, c.content);
    converter::Result r = converter::Convert(converter::conversionOf(input, "", "xml"), "");
    ASSERT_FALSE(r.Err) << r.Err->text();
    const std::string xml = testing_support::readFile(r.OutputPath);
    EXPECT_EQ(xml, c.expected);
    WellFormed handler;
    Status parsed = xml::parse(xml, handler);
    EXPECT_TRUE(parsed) << parsed.error().text();
  }
}

}  // namespace

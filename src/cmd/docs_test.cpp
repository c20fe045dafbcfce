// The texts made from the program's tables: the completion works in bash, the
// manual page and the installed files agree with the flags, and the README's
// table of formats is the catalogue's.
#include "cmd/docs.h"

#include "cmd/flags.h"
#include "catalogue/catalogue.h"
#include "process/process.h"
#include "testing/scratch.h"
#include "tui/views.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// Set at compile time, so the tests read the generated page and completion from the build folder,
// whatever folder they are started in.
const std::string kBuild = QUARVEL_BUILD_DIR;

// What the completion offers for the words typed so far (the last one being completed).
std::string complete(const std::string& words, const std::string& cwd) {
  // The words are pasted in as shell source, so bash itself splits them into COMP_WORDS; the same
  // text also arrives as $1, because the argument "bash" fills $0. A trailing space means that a
  // new, empty word is being completed, which the array literal cannot show, so '' is appended and
  // COMP_CWORD moved onto it: "quarvel --to " ends with three words and COMP_CWORD 2.
  std::string script = "source '" + kBuild + "/quarvel.bash'; COMP_WORDS=(" + words +
                       "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                       "[[ \"$1\" == *' ' ]] && { COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1)); }; "
                       "_quarvel; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
  process::Result r = process::run(process::Command{"/bin/bash", {"-c", script, "bash", words}, std::nullopt, cwd});
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

TEST(Docs, TheCompletionOffersFlagsTargetsAndPaths) {
  ScratchDir dir;
  dir.write("sub/x.png", "x");
  dir.write("sun.json", "x");
  EXPECT_EQ(complete("quarvel --to w", dir.path()), "wav\nwebm\nwebp\nwoff\nwoff2\n");
  // The prefix s also fits sun.json, which must stay out because -d takes a folder; the next line
  // shows that a file flag offers both.
  EXPECT_EQ(complete("quarvel a.png -d s", dir.path()), "sub\n");
  EXPECT_EQ(complete("quarvel --files-from s", dir.path()), "sub\nsun.json\n");
  EXPECT_EQ(complete("quarvel --no-cl", dir.path()), "--no-clobber\n");
  EXPECT_EQ(complete("quarvel b.xlsx --sheet a", dir.path()), "all\n");
  // printf runs its format once even without arguments, so an empty COMPREPLY reads back as a
  // single line feed.
  EXPECT_EQ(complete("quarvel -- --", dir.path()), "\n");  // after "--" only paths
  std::string all = complete("quarvel -", dir.path());
  for (const cmd::Flag& f : cmd::flagTable()) {
    // The line feed in the searched text keeps --output from being found inside --output-dir.
    EXPECT_NE(all.find(std::string(f.longName) + "\n"), std::string::npos) << f.longName;
    if (!f.shortName.empty()) {
      EXPECT_NE(all.find(std::string(f.shortName) + "\n"), std::string::npos) << f.shortName;
    }
  }
  // Every target of the catalogue, and nothing else, after --to.
  std::string targets;
  // complete() sorts its lines, so the equality below also needs allTargets() to come in the order
  // that sort gives.
  for (const std::string& t : cmd::allTargets()) targets += t + "\n";
  EXPECT_EQ(complete("quarvel --to ", dir.path()), targets);
  // After files are named, --to offers what they convert to; --from offers extensions.
  EXPECT_EQ(complete("quarvel x.woff2 a.otf --to ", dir.path()), "otf\nttf\nwoff\nwoff2\n");
  EXPECT_EQ(complete("quarvel - --from yam", dir.path()), "yaml\n");
  // A name with spaces is one word.
  dir.write("my photo \xC3\xBC.png", "x");
  // COMPREPLY is printed one entry to a line, so a name split at its spaces would come back as
  // three lines.
  EXPECT_EQ(complete("quarvel my", dir.path()), "my photo \xC3\xBC.png\n");
}

TEST(Docs, TheManualPageDescribesEveryFlag) {
  const std::string page = readFile(kBuild + "/quarvel.1");
  // Compares the file in the build folder with what the linked code makes now, so a page left from
  // an older flag table fails here.
  EXPECT_EQ(page, cmd::manPage());
  EXPECT_TRUE(page.starts_with(".TH QUARVEL 1 ")) << page.substr(0, 40);
  for (const cmd::Flag& f : cmd::flagTable()) {
    std::string name;
    // The page writes each hyphen of a name as \-, so --no-clobber is looked up as
    // \-\-no\-clobber.
    for (char c : f.longName) name += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(page.find("\\fB" + name + "\\fR"), std::string::npos) << f.longName;
  }
  // groff reads it without a warning and shows each flag.
  ScratchDir dir;
  // With -z groff formats the page but prints none of it, and -ww turns all warnings on, which is
  // why the output must be empty.
  process::Result r = process::run(
      process::Command{"/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", kBuild + "/quarvel.1"}});
  EXPECT_TRUE(r.status) << r.output;
  EXPECT_EQ(r.output, "");
}

TEST(Docs, InstallPutsTheProgramItsPageAndItsCompletionUnderTheDestination) {
  ScratchDir dir;
  // DESTDIR is put in front of the prefix, so the files land in stage/opt/q inside the scratch
  // folder and the real /opt is not touched.
  process::Result r = process::run(process::Command{
      "env", {"DESTDIR=" + dir.path() + "/stage", "cmake", "--install", kBuild, "--prefix", "/opt/q"}});
  ASSERT_TRUE(r.status) << r.output;
  const std::string root = dir.path() + "/stage/opt/q";
  struct stat st{};
  ASSERT_EQ(::stat((root + "/bin/quarvel").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(readFile(root + "/share/man/man1/quarvel.1"), cmd::manPage());
  EXPECT_EQ(readFile(root + "/share/bash-completion/completions/quarvel"), cmd::bashCompletion());
}

TEST(Docs, TheReadmeTableIsTheCatalogue) {
  const std::string readme = readFile(std::string(QUARVEL_SOURCE_DIR) + "/README.md");
  const std::string begin = "<!-- formats table: made from the catalogue -->\n";
  size_t at = readme.find(begin);
  ASSERT_NE(at, std::string::npos);
  at += begin.size();
  // The table ends at the first blank line. end is the first of the two line feeds, so the length
  // end + 1 - at keeps the one that closes the last row.
  size_t end = readme.find("\n\n", at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(at, end + 1 - at), cmd::formatsTable());
  // The range stops before the last row's line feed, hence the + 1 on the left; the + 2 on the
  // right is the header row and the rule under it. Three extensions would make five rows with four
  // line feeds counted.
  EXPECT_EQ(std::count(readme.begin() + static_cast<long>(at), readme.begin() + static_cast<long>(end), '\n') + 1,
            static_cast<long>(catalogue::Extensions().size()) + 2);
}

}  // namespace

namespace {

TEST(Docs, TheManualPageAndTheReadmeListEveryKeyOfTheScreen) {
  const std::string man = cmd::manPage();
  const std::string readme = readFile(std::string(QUARVEL_SOURCE_DIR) + "/README.md");
  // Keeps the loop below from passing on an empty or badly shortened list.
  ASSERT_GT(tui::helpRows().size(), 15u);
  // The arrows as the page writes them.
  auto roffed = [](std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\u2191", "\\(ua"}, {"\u2193", "\\(da"},
                                   {"\u2190", "\\(<-"}, {"\u2192", "\\(->"}})
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, from.size(), to);
    return s;
  };
  for (const tui::HelpRow& r : tui::helpRows()) {
    // The line feeds around the description make the whole text match, not just its beginning.
    EXPECT_NE(man.find(".TP\n\\fB" + roffed(std::string(r.key)) + "\\fR\n" + std::string(r.desc) + "\n"), std::string::npos) << r.key;
    EXPECT_NE(readme.find("| `" + std::string(r.key) + "` | " + std::string(r.desc) + " |"), std::string::npos) << r.key;
  }
}

}  // namespace

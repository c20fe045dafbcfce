#include "converter/font/font.h"

#include "base/files.h"
#include "converter/families.h"
#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace converter {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::writeScript;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* kGeneric = "font conversion requires Python + fonttools. Install with: pip install fonttools brotli";

class FontTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  std::string tmp() const { return scratch.path() + "/tmp"; }
  // Leaves the temporary folder as it found it: empty.
  void TearDown() override { EXPECT_TRUE(std::filesystem::is_empty(tmp())); }
  std::string magic(const std::string& path) { return testing_support::readFile(path).substr(0, 4); }

  ScratchDir scratch;
  bool madeTmp = std::filesystem::create_directories(scratch.path() + "/tmp");
  ScopedEnv tmpEnv{"TMPDIR", tmp()};
  // Debian's interpreter, which has fontTools and brotli (scripts/deps).
  ScopedEnv path{"PATH", bin() + ":/usr/bin:/bin"};
};

TEST_F(FontTest, UnsupportedPairsRunNothing) {
  std::string log = scratch.file("ran");
  writeScript(bin(), "python3", "touch '" + log + "'");
  struct Case {
    const char* ext;
    const char* target;
  } cases[] = {{"ttf", "ttf"}, {"woff2", "woff2"}, {"ttf", "eot"}, {"eot", "ttf"}, {"otf", "svg"}};
  for (const Case& c : cases) {
    Status s = convertFont("a." + std::string(c.ext), "a.out", c.ext, c.target);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("font conversion from {} to {} is not supported", c.ext, c.target));
  }
  EXPECT_EQ(testing_support::readFile(log), "<missing>");
}

TEST_F(FontTest, TrueTypeToWoff2AndBack) {
  std::string input = scratch.write("in \"quoted\" \\ dir/Mono.ttf", testing_support::readFile(kFont));
  std::string woff2 = scratch.file("in \"quoted\" \\ dir/Mono.woff2");
  ASSERT_TRUE(convertFont(input, woff2, "ttf", "woff2"));
  EXPECT_EQ(magic(woff2), "wOF2");
  std::string back = scratch.file("back.ttf");
  ASSERT_TRUE(convertFont(woff2, back, "woff2", "ttf"));
  EXPECT_EQ(magic(back), std::string("\x00\x01\x00\x00", 4));
}

TEST_F(FontTest, TrueTypeToWoff) {
  std::string woff = scratch.file("-Mono.woff");
  ASSERT_TRUE(convertFont(kFont, woff, "ttf", "woff"));
  EXPECT_EQ(magic(woff), "wOFF");
}

TEST_F(FontTest, CorruptFontGivesTheGenericMessage) {
  std::string input = scratch.write("bad.ttf", "this is not a font");
  Status s = convertFont(input, scratch.file("bad.woff2"), "ttf", "woff2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kGeneric);
}

TEST_F(FontTest, FallsBackToPythonWhenPython3LacksFontTools) {
  writeScript(bin(), "python3", "echo 'ERROR: fonttools not installed. Run: pip install fonttools brotli'; exit 1");
  writeScript(bin(), "python", "exec /usr/bin/python3 \"$@\"");
  std::string out = scratch.file("Mono.otf");
  ASSERT_TRUE(convertFont(kFont, out, "ttf", "otf"));
  EXPECT_EQ(magic(out), std::string("\x00\x01\x00\x00", 4));
}

TEST_F(FontTest, NoInterpreterOrSilentSuccessIsAFailure) {
  {
    ScopedEnv none("PATH", bin());
    Status s = convertFont(kFont, scratch.file("x.woff"), "ttf", "woff");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), kGeneric);
  }
  // Exit status 0 with nothing said does not count as success.
  std::string log = scratch.file("args");
  writeScript(bin(), "python3", testing_support::recordArgs(log));
  writeScript(bin(), "python", "exit 0");
  ScopedEnv fakes("PATH", bin());
  Status s = convertFont("in.ttf", scratch.file("out.woff"), "ttf", "woff");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kGeneric);
  // fontTools is given a hidden name beside the output, removed after the failure.
  std::string args = testing_support::readFile(log);
  EXPECT_TRUE(args.starts_with(tmp() + "/quarvel-font-")) << args;
  EXPECT_TRUE(testing_support::maskTemporaries(args).ends_with(
      ".py\nin.ttf\n" + testing_support::temporaryOf(scratch.file("out.woff")) + "\n"))
      << args;
  EXPECT_FALSE(testing_support::hasTemporaries(scratch.path()));
  EXPECT_FALSE(files::exists(scratch.file("out.woff")));
}

TEST(RunPython, TrimsOutputAndReportsStatus) {
  ScratchDir scratch;
  writeScript(scratch.path(), "py", "printf '  \\n OK \\n\\n'; exit 3");
  PythonRun run = runPython(scratch.path() + "/py", "s.py", "a", "b");
  EXPECT_EQ(run.output, "OK");
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(), "exit status 3");
}

}  // namespace
}  // namespace converter

/*
 * Tests the lookup, running and output parsing of ffmpeg, and the counting reader. The fixture
 * points HOME and PATH into a scratch folder, so shell scripts written there stand in for ffmpeg
 * and an installed copy is not picked up. Tests without the fixture feed plain strings or lambdas
 * to the functions and need no program.
 */
#include "ffmpeg/ffmpeg.h"

#include "base/files.h"
#include "ffmpeg/progress_reader.h"
#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

namespace ffmpeg {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::writeScript;

// The order of the fields matters: home() and pathDir() read scratch while the two environment
// values are being initialised, so scratch has to be declared first.
class FFmpegTest : public ::testing::Test {
 protected:
  std::string home() const { return scratch.path() + "/home"; }
  std::string cache() const { return home() + "/.quarvel/bin"; }
  std::string pathDir() const { return scratch.path() + "/path"; }

  ScratchDir scratch;
  ScopedEnv homeEnv{"HOME", home()};
  ScopedEnv pathEnv{"PATH", pathDir()};
};

TEST_F(FFmpegTest, CacheFolderLivesInTheHomeDirectory) {
  EXPECT_EQ(cacheDir().value(), cache());
  EXPECT_EQ(BinaryPath().value(), cache() + "/ffmpeg");
  // Asking for the paths must not create the folder.
  EXPECT_FALSE(files::exists(cache()));
}

TEST_F(FFmpegTest, HomeUnknownIsAnError) {
  // Replaces the fixture's HOME for the rest of this test by removing the variable.
  ScopedEnv unset("HOME", std::nullopt);
  ASSERT_FALSE(cacheDir());
  EXPECT_EQ(cacheDir().error().text(), "$HOME is not defined");
  EXPECT_EQ(BinaryPath().error().text(), "$HOME is not defined");
}

TEST_F(FFmpegTest, NothingFound) {
  ASSERT_FALSE(Resolve());
  EXPECT_EQ(Resolve().error().text(), "ffmpeg not found — run `quarvel --install-ffmpeg` or install it manually");
  EXPECT_FALSE(IsAvailable());
  Status run = ffmpeg::Run({"-version"});
  ASSERT_FALSE(run);
  // Resolve's error arrives without the "ffmpeg error: " prefix that failed runs get.
  EXPECT_EQ(run.error().text(), Resolve().error().text());
}

TEST_F(FFmpegTest, CachedCopyWinsOverTheSearchPath) {
  writeScript(pathDir(), "ffmpeg", "exit 0");
  // Checked before the cached copy exists, so the later result shows both the preference and that
  // the first answer was not remembered.
  EXPECT_EQ(Resolve().value(), pathDir() + "/ffmpeg");
  writeScript(cache(), "ffmpeg", "exit 0");
  EXPECT_EQ(Resolve().value(), cache() + "/ffmpeg");
  EXPECT_TRUE(IsAvailable());
}

TEST_F(FFmpegTest, SearchPathServesWhenHomeIsUnset) {
  // This copy is on disk but cannot be reached, because its path is built from $HOME.
  writeScript(cache(), "ffmpeg", "exit 0");
  writeScript(pathDir(), "ffmpeg", "exit 0");
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(Resolve().value(), pathDir() + "/ffmpeg");
}

// Resolve asks only whether something exists at the cached path, so a folder passes and the
// failure appears at exec.
TEST_F(FFmpegTest, AFolderNamedFFmpegInTheCacheCountsButCannotRun) {
  // mkdir makes one level at a time, so each parent comes before its child.
  ASSERT_EQ(::mkdir((home()).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((home() + "/.quarvel").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(cache().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cache() + "/ffmpeg").c_str(), 0755), 0);
  EXPECT_TRUE(IsAvailable());
  Status run = ffmpeg::Run({"-version"});
  ASSERT_FALSE(run);
  // The program never started and printed nothing, so no output lines follow the cause.
  EXPECT_EQ(run.error().text(), "ffmpeg error: exec " + cache() + "/ffmpeg: Permission denied");
  ASSERT_NE(run.error().cause(), nullptr);
  EXPECT_EQ(run.error().cause()->text(), "exec " + cache() + "/ffmpeg: Permission denied");
}

TEST_F(FFmpegTest, RunPassesArgumentsAndReportsFailureWithOutput) {
  std::string log = scratch.file("args");
  writeScript(pathDir(), "ffmpeg",
              testing_support::recordArgs(log, "echo 'in.xyz: Invalid data found when processing input' >&2; exit 1"));
  // The space in "in put.xyz" shows that an argument reaches the program whole, as one line of the
  // log.
  Status run = ffmpeg::Run({"-y", "-i", "in put.xyz", "out.mp4"});
  EXPECT_EQ(testing_support::readFile(log), "-y\n-i\nin put.xyz\nout.mp4\n");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "ffmpeg error: exit status 1\nin.xyz: Invalid data found when processing input");
  ASSERT_NE(run.error().cause(), nullptr);
  EXPECT_EQ(run.error().cause()->text(), "exit status 1");

  // Overwrites the failing script, so the same lookup now finds one that succeeds.
  writeScript(pathDir(), "ffmpeg", "echo chatter; exit 0");
  EXPECT_TRUE(ffmpeg::Run({"-version"}));
}

TEST(FailureLines, TheMarkedLinesElseTheLastTen) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += fmt::format("line {}\n", i);
  struct Case {
    std::string output, lines;
  } cases[] = {
      {"", ""},
      {"  \n\n", ""},
      {"[in#0 @ 0x55d0c1e4a8c0] [warning] odd\n[mov,mp4 @ 0x7f12ab] [error] moov atom not found\r\n"
       "[fatal] bad.mp4: Invalid data\n[info] done\n",
       "\n[mov,mp4] [error] moov atom not found\n[fatal] bad.mp4: Invalid data"},
      {twelve, "\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"},
      {"only line", "\nonly line"},
  };
  // In the marked case the warning and info lines vanish, the address and carriage return are
  // removed, and the "[fatal]" line needs no address to count.
  for (const Case& c : cases) EXPECT_EQ(failureLines(c.output), c.lines) << c.output;
}

// 2500000 microseconds are 2.5 s, a quarter of 10 s; 12 s is capped at 1. The end marker gives 1
// even with a duration of 0, because it is tested before the duration.
TEST(ProgressOf, OutTimeAgainstTheDuration) {
  struct Case {
    std::string line;
    double duration, fraction;
  } cases[] = {
      {"out_time_us=2500000", 10, 0.25}, {"out_time_us=12000000", 10, 1}, {"out_time_us=N/A", 10, -1},
      {"out_time_us=-5", 10, -1},         {"out_time_us=100", 0, -1},      {"progress=end", 0, 1},
      {"progress=continue", 10, -1},      {"out_time=00:00:01.00", 10, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(progressOf(c.line, c.duration), c.fraction) << c.line;
}

TEST(ProgressReader, ReportsRunningTotalsIncludingTheEnd) {
  std::string data = "abcde";
  size_t pos = 0;
  std::vector<int64_t> seen;
  progressReader reader{[&](char* buffer, size_t size) -> Expected<size_t> {
                          // Hands out what is left, at most one buffer at a time, and so returns 0
                          // once all five bytes are gone.
                          size_t n = std::min(size, data.size() - pos);
                          std::memcpy(buffer, data.data() + pos, n);
                          pos += n;
                          return n;
                        },
                        [&](int64_t total) { seen.push_back(total); }};
  // Two bytes of room split the five into reads of 2, 2 and 1; the final read of 0 reports 5
  // again.
  char buffer[2];
  while (true) {
    Expected<size_t> n = reader.Read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 4, 5, 5}));
  EXPECT_EQ(reader.total, 5);

  // With no callback set, the reader must skip the report and still pass the error on.
  progressReader failing{[](char*, size_t) -> Expected<size_t> { return Error("connection reset"); }, nullptr};
  Expected<size_t> n = failing.Read(buffer, sizeof buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "connection reset");
}

}  // namespace
}  // namespace ffmpeg

// Stopping early, end to end on a pseudo-terminal: quitting the screen or
// interrupting batch mode during a conversion through an outside program
// leaves no member of its process group running and no file behind.
#include "testing/fake_program.h"
#include "testing/pty.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

namespace {

using testing_support::PtySession;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// An ffmpeg that never finishes and ignores SIGTERM, with a helper of its
// own in its group; both write their process ids where the test finds them.
struct StubbornFFmpeg {
  // Declared first because the two variables below are built from its path.
  ScratchDir dir;
  ScopedEnv home{"HOME", dir.path() + "/home"};
  ScopedEnv path{"PATH", dir.path() + "/bin:/usr/bin:/bin"};
  StubbornFFmpeg() {
    // The ignored SIGTERM is inherited by the sleep, so a plain SIGTERM ends neither process. `$$`
    // is the shell, `$!` the sleep, and `wait` keeps the shell alive beside it.
    testing_support::writeScript(dir.path() + "/bin", "ffmpeg",
                                 "trap '' TERM; echo $$ > '" + dir.file("leader") + "'; sleep 60 & echo $! > '" +
                                     dir.file("helper") + "'; wait");
    // Comes before any installed ffprobe on PATH, and fails.
    testing_support::writeScript(dir.path() + "/bin", "ffprobe", "exit 1");
    dir.write("work/song.wav", "RIFF");
  }
  // Needs both ids: the leader writes its own before it starts the helper, so the first file alone
  // would let a test interrupt too early.
  bool started() const {
    return testing_support::pidIn(dir.file("leader")) > 0 && testing_support::pidIn(dir.file("helper")) > 0;
  }
  // Call after the program has been waited for. The id files lie outside "work", so the exact
  // listing shows that neither an output nor a temporary file was left beside song.wav.
  void expectNothingLeft() const {
    EXPECT_TRUE(testing_support::processEnded(testing_support::pidIn(dir.file("leader"))));
    EXPECT_TRUE(testing_support::processEnded(testing_support::pidIn(dir.file("helper"))));
    EXPECT_EQ(testing_support::listDir(dir.file("work")), std::vector<std::string>{"song.wav"});
  }
};

// Polls every 10 ms up to 2000 times, about 20 seconds, and returns false on timeout, so callers
// must assert the result.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

TEST(Interrupt, BatchModeEndsTheProgramsAndSaysSo) {
  for (int sig : {SIGINT, SIGTERM}) {
    // A new folder for each signal, so that id files from the previous round cannot satisfy
    // started().
    StubbornFFmpeg fake;
    PtySession s({QUARVEL_BINARY, "song.wav", "--to", "mp3"}, fake.dir.file("work"), 80, 24);
    ASSERT_TRUE(waitUntil([&] { return fake.started(); })) << s.output();
    s.signal(sig);
    int status = s.wait(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_NE(s.output().find("interrupted"), std::string::npos) << s.output();
    fake.expectNothingLeft();
  }
}

TEST(Interrupt, BatchModePrintsItsSummaryBeforeSayingSo) {
  StubbornFFmpeg fake;
  fake.dir.write("a.json", "{}");  // outside the folder that must stay as it was
  PtySession s({QUARVEL_BINARY, "../a.json", "song.wav", "--to", "mp3", "-j", "1"}, fake.dir.file("work"), 80, 24);
  ASSERT_TRUE(waitUntil([&] { return fake.started(); })) << s.output();
  s.signal(SIGINT);
  int status = s.wait(std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string out = s.output();
  const size_t line = out.find("../a.json: cannot convert json to mp3; json converts to csv, ");
  // Both listed files are counted, the one cut short too.
  const size_t summary = out.find("Converted 0 of 2 files in ");
  const size_t said = out.find("interrupted");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_LT(line, summary) << out;
  EXPECT_NE(out.find(" (1 failed)\r\n", summary), std::string::npos) << out;
  EXPECT_LT(summary, said) << out;
  EXPECT_EQ(out.find("song.wav:"), std::string::npos) << out;  // cut short, not failed
  fake.expectNothingLeft();
}

TEST(Interrupt, QuittingTheScreenEndsTheConversionsPrograms) {
  StubbornFFmpeg fake;
  PtySession s({QUARVEL_BINARY, "."}, fake.dir.file("work"), 100, 30);
  ASSERT_TRUE(s.waitForText("song.wav")) << s.screen().text();
  // The space selects song.wav, the only file in the folder, and "c" starts converting it.
  s.send(" c");
  ASSERT_TRUE(waitUntil([&] { return fake.started(); })) << s.screen().text();
  // Quitting does not wait for the conversion: the screen's programs are shut down and the process
  // still exits with 0.
  s.send("q");
  int status = s.wait(std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(s.screen().alternate());
  fake.expectNothingLeft();
}

TEST(Interrupt, SigtermOnTheScreenEndsTheConversionsPrograms) {
  StubbornFFmpeg fake;
  PtySession s({QUARVEL_BINARY, "."}, fake.dir.file("work"), 100, 30);
  ASSERT_TRUE(s.waitForText("song.wav")) << s.screen().text();
  s.send(" c");
  ASSERT_TRUE(waitUntil([&] { return fake.started(); })) << s.screen().text();
  // Takes the signal thread's path instead of the quit key's, so the process must end by SIGTERM
  // itself while the same cleanup holds.
  s.signal(SIGTERM);
  int status = s.wait(std::chrono::seconds(10));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(s.screen().alternate());
  fake.expectNothingLeft();
}

}  // namespace

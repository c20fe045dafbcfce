/*
 * Writes small shell scripts into a scratch folder, starts them through run, runPipe and
 * startDetached, and compares the output, status and error text that come back. The helper cmd
 * points the search path at that folder alone, so a test decides which programs exist by what it
 * writes there. The tests about ending processes have the script store the number of a background
 * child in a file, which the test reads afterwards to see whether that child is gone. The search
 * itself, the bounds for an input and the guarding of path arguments are checked without starting
 * a program.
 */
#include "process/process.h"

#include "process/path_argument.h"
#include "base/teardown.h"
#include "testing/fake_program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace process {
namespace {

using testing_support::ScratchDir;
using testing_support::writeScript;

class ProcessTest : public ::testing::Test {
 protected:
  // The only entry of the search path cmd gives. An ffmpeg, xz or tar installed on the machine is
  // therefore not found, which the tests of missing programs depend on.
  std::string bin() const { return scratch.path() + "/bin"; }
  Command cmd(std::string program, std::vector<std::string> args = {}) {
    // Filled in the order Command declares its members: program, args, searchPath, dir. The
    // members after them keep their defaults, so there is no time or memory limit unless a test
    // sets one.
    return Command{std::move(program), std::move(args), bin(), ""};
  }
  ScratchDir scratch;
};

TEST_F(ProcessTest, KeepsOutputAndErrorApart) {
  writeScript(bin(), "talk", "echo one; echo two >&2; echo three");
  Result r = run(cmd("talk"));
  EXPECT_TRUE(r.status);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "one\nthree\n");
  EXPECT_EQ(r.errors, "two\n");
  // The error stream comes first in messages(), although the script wrote "two" between the other
  // lines.
  EXPECT_EQ(r.messages(), "two\none\nthree\n");
}

// Both streams far past a pipe's buffer, written in turns: neither blocks
// the other, and the error stream is kept up to its bound.
TEST_F(ProcessTest, ReadsBothStreamsAtOnce) {
  writeScript(bin(), "flood",
              "i=0; while [ $i -lt 4000 ]; do echo \"out $i 0123456789012345678901234567890123456789\"; "
              "echo \"err $i 0123456789012345678901234567890123456789012345678901234567890123456789"
              "0123456789012345678901234567890123456789012345678901234567890123456789"
              "0123456789012345678901234567890123456789012345678901234567890123456789"
              "01234567890123456789012345678901234567890123456789\" >&2; i=$((i+1)); done");
  Result r = run(cmd("flood"));
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_TRUE(r.output.starts_with("out 0 ")) << r.output.substr(0, 100);
  // The last line arrives only if the error stream is still drained after its bound is reached;
  // otherwise the script would block on a full error pipe and never finish its loop.
  EXPECT_NE(r.output.find("out 3999 "), std::string::npos);
  EXPECT_EQ(r.output.find("err"), std::string::npos);
  EXPECT_TRUE(r.errors.starts_with("err 0 "));
  EXPECT_EQ(r.errors.find("out"), std::string::npos);
  EXPECT_EQ(r.errors.size(), size_t(1) << 20);  // 4000 lines of about 350 bytes, cut at 1 MiB
}

TEST_F(ProcessTest, PassesEveryArgumentSeparatelyWithoutAShell) {
  writeScript(bin(), "args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  // A shell in between would split "a b", lose the empty argument, run $(echo x), expand * and end
  // the command at the semicolon. The brackets in the output make the empty argument visible.
  Result r = run(cmd("args", {"a b", "", "$(echo x)", "'q\"", "*", ";", "-y"}));
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "[a b]\n[]\n[$(echo x)]\n['q\"]\n[*]\n[;]\n[-y]\n");
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  // On /dev/null, read meets the end of input at once and fails. With the test's own input passed
  // on, the script could wait for a terminal.
  writeScript(bin(), "reader", "if read line; then echo got; else echo eof; fi");
  EXPECT_EQ(run(cmd("reader")).output, "eof\n");
}

TEST_F(ProcessTest, NonZeroExitReadsAsExitStatus) {
  writeScript(bin(), "fail", "echo broken input >&2; exit 3");
  Result r = run(cmd("fail"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "broken input\n");
  // The form callers build their messages in.
  EXPECT_EQ(fmt::format("ffmpeg error: {}\n{}", r.status.error().text(), r.messages()),
            "ffmpeg error: exit status 3\nbroken input\n");
}

TEST_F(ProcessTest, EndBySignalIsAFailure) {
  // $$ is the script's own process number, so the shell running it dies by signal 9 and leaves no
  // exit status, hence the -1 below.
  writeScript(bin(), "die", "kill -9 $$");
  Result r = run(cmd("die"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "signal: killed");
  EXPECT_EQ(r.exitCode, -1);
}

TEST_F(ProcessTest, MissingProgramIsNotStarted) {
  Result r = run(cmd("ffmpeg"));
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.status.error().text(), "exec: \"ffmpeg\": executable file not found in $PATH");
  EXPECT_EQ(r.output, "");
}

TEST_F(ProcessTest, APathThatCannotBeExecutedReportsTheSystemsReason) {
  ::mkdir((scratch.path() + "/ffmpeg").c_str(), 0755);
  // The name contains "/", so it is not searched for. A folder passes no exec even with mode 0755:
  // the system answers EACCES, and the text carries the path and the system's reason instead of
  // the "not found" wording.
  Result r = run(Command{scratch.path() + "/ffmpeg", {"-version"}});
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.status.error().text(), "exec " + scratch.path() + "/ffmpeg: Permission denied");
  EXPECT_EQ(r.output, "");
}

TEST_F(ProcessTest, WorkingDirectoryIsHonoured) {
  writeScript(bin(), "where", "pwd");
  Command c = cmd("where");
  c.dir = bin();
  EXPECT_EQ(run(c).output, bin() + "\n");
}

TEST_F(ProcessTest, LookPathTakesTheFirstExecutableFileAndSkipsTheRest) {
  std::string a = scratch.path() + "/a", b = scratch.path() + "/b", c = scratch.path() + "/c";
  // a: a folder of that name; b: a file that is not executable; c: the real one.
  ::mkdir(a.c_str(), 0755);
  ::mkdir((a + "/tool").c_str(), 0755);
  scratch.write("b/tool", "#!/bin/sh\n");
  writeScript(c, "tool", "exit 0");
  writeScript(scratch.path() + "/d", "tool", "exit 0");
  // The entries are tried from left to right: a holds only a folder named tool, b a file without
  // execute permission, then come an empty and a relative entry, and c matches before d is
  // reached. The slash at the end of c's entry must not show up doubled in the result.
  Expected<std::string> found = lookPath("tool", a + ":" + b + "::relative:" + c + "/:" + scratch.path() + "/d");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, c + "/tool");
  // An empty search path is a path without entries, unlike an absent one, which means the
  // process's PATH.
  EXPECT_FALSE(lookPath("tool", std::string("")));
  EXPECT_FALSE(lookPath("tool", std::string("relative:.")));
  // The slash in the name bypasses the search, so the empty search path does not matter.
  EXPECT_EQ(lookPath(c + "/tool", std::string("")).value(), c + "/tool");
}

TEST_F(ProcessTest, PipeFeedsTheFirstIntoTheSecondAndReportsBoth) {
  writeScript(bin(), "produce", "printf 'alpha\\nbeta\\n'; exit 0");
  writeScript(bin(), "upper", "tr a-z A-Z");
  PipeResult ok = runPipe(cmd("produce"), cmd("upper"));
  EXPECT_TRUE(ok.status);
  EXPECT_TRUE(ok.first);
  EXPECT_TRUE(ok.second);
  EXPECT_EQ(ok.output, "ALPHA\nBETA\n");

  writeScript(bin(), "half", "printf 'x\\n'; exit 2");
  writeScript(bin(), "picky", "cat; echo 'bad data' >&2; exit 4");
  // Both programs fail here, and the overall status takes the first one's: 2, not 4.
  PipeResult both = runPipe(cmd("half"), cmd("picky"));
  ASSERT_FALSE(both.first);
  ASSERT_FALSE(both.second);
  EXPECT_EQ(both.first.error().text(), "exit status 2");
  EXPECT_EQ(both.second.error().text(), "exit status 4");
  ASSERT_FALSE(both.status);
  EXPECT_EQ(both.status.error().text(), "exit status 2");
  EXPECT_EQ(both.output, "x\nbad data\n");

  // With the first program succeeding, the second one's failure becomes the overall status.
  PipeResult second = runPipe(cmd("produce"), cmd("picky"));
  EXPECT_TRUE(second.first);
  ASSERT_FALSE(second.status);
  EXPECT_EQ(second.status.error().text(), "exit status 4");
}

TEST_F(ProcessTest, PipeWithAMissingProgram) {
  writeScript(bin(), "produce", "printf 'alpha\\n'");
  // The second program exists, yet its status must be a failure too, since there is nothing to
  // feed it. The overall status still names xz, the one that could not be started.
  PipeResult noFirst = runPipe(cmd("xz", {"-dc", "a.tar.xz"}), cmd("produce"));
  ASSERT_FALSE(noFirst.status);
  EXPECT_EQ(noFirst.status.error().text(), "exec: \"xz\": executable file not found in $PATH");
  EXPECT_FALSE(noFirst.second);

  PipeResult noSecond = runPipe(cmd("produce"), cmd("tar", {"-xf", "-"}));
  ASSERT_FALSE(noSecond.status);
  EXPECT_EQ(noSecond.status.error().text(), "exec: \"tar\": executable file not found in $PATH");
}

TEST_F(ProcessTest, DetachedStartDoesNotWait) {
  std::string marker = scratch.file("started");
  std::string gate = scratch.file("gate");
  // The program waits for the test to open its gate, so the start cannot have waited for it.
  writeScript(bin(), "opener", "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; echo \"$1\" > '" + marker + "'");
  ASSERT_TRUE(startDetached(cmd("opener", {"file.txt"})));
  scratch.write("gate", "");
  // Waits up to 400 times 25 ms, 10 s in all. The whole line is compared because the shell creates
  // the marker file before echo writes to it, so the file can be seen empty.
  for (int i = 0; i < 400 && testing_support::readFile(marker) != "file.txt\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(testing_support::readFile(marker), "file.txt\n");

  Status missing = startDetached(cmd("xdg-open"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

using testing_support::pidIn;

// Asked about children of the scripts, which are not the test's own children and so cannot be
// waited for with waitpid here.
bool gone(pid_t pid) { return testing_support::processEnded(pid); }

// The program and everything it started, even what ignores SIGTERM, end at
// the time limit; the run says so.
TEST_F(ProcessTest, TimeLimitEndsTheWholeGroup) {
  const std::string pidFile = scratch.file("pid");
  // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither the
  // script nor its two sleeps, and only SIGKILL does. $! is the number of the background sleep.
  writeScript(bin(), "stubborn", "trap '' TERM; sleep 30 & echo $! > '" + pidFile + "'; sleep 30");
  Command c = cmd("stubborn");
  c.timeLimit = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  Result r = run(c);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "took longer than 1 s");
  EXPECT_LT(took, std::chrono::seconds(5));  // 1 s, then at most 2 s of grace
  pid_t child = pidIn(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

// A member left behind by a program that has ended (holding its output
// pipe) is ended, and the run returns.
TEST_F(ProcessTest, MembersLeftBehindAreEnded) {
  const std::string pidFile = scratch.file("pid");
  // The background sleep inherits the script's standard output. If it were left alive, reading
  // that pipe to its end would take 30 s.
  writeScript(bin(), "leaver", "sleep 30 & echo $! > '" + pidFile + "'; echo done");
  const auto start = std::chrono::steady_clock::now();
  Result r = run(cmd("leaver"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Ending the leftover member does not turn the program's own exit status 0 into a failure.
  EXPECT_TRUE(r.status);
  EXPECT_EQ(r.output, "done\n");
  pid_t child = pidIn(pidFile);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

TEST_F(ProcessTest, MemoryLimitIsTheProgramsAddressSpace) {
  ASSERT_TRUE(lookPath("python3", std::string("/usr/bin"))) << "python3 is not installed";
  // Asks for 600 MiB in one piece, twice the 300 MiB limit set next, so the allocation is refused
  // and Python exits with an error. The same command without a limit then has to succeed, which
  // shows that the limit caused the failure.
  Command c{"/usr/bin/python3", {"-c", "b = bytearray(600 << 20); print(len(b))"}};
  c.memoryLimit = uint64_t(300) << 20;
  Result r = run(c);
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.outOfMemory) << r.output;
  c.memoryLimit = 0;
  r = run(c);
  EXPECT_TRUE(r.status) << r.output;
  EXPECT_FALSE(r.outOfMemory);
  // Not started at all: the exec failure comes back as without a limit.
  Command missing{scratch.file("none"), {}};
  missing.memoryLimit = uint64_t(300) << 20;
  r = run(missing);
  EXPECT_FALSE(r.started);
}

TEST(Bounds, SixtySecondsAndTenPerMegabyte) {
  EXPECT_EQ(boundsForInput(0).time, std::chrono::seconds(60));
  // One byte already begins a MiB: 60 + 10 = 70 s. Exactly 3 MiB begin three and not four: 60 + 30
  // = 90 s.
  EXPECT_EQ(boundsForInput(1).time, std::chrono::seconds(70));
  EXPECT_EQ(boundsForInput(3 << 20).time, std::chrono::seconds(90));
  // The exact value depends on the machine's memory, so only its range is checked.
  EXPECT_LE(boundsForInput(0).memory, uint64_t(2) << 30);
  EXPECT_GT(boundsForInput(0).memory, 0u);
}

TEST_F(ProcessTest, ShutdownEndsRunningGroupsAndStartsNoMore) {
  const std::string pidFile = scratch.file("pid");
  writeScript(bin(), "stubborn", "trap '' TERM; sleep 30 & echo $! > '" + pidFile + "'; sleep 30");
  // Runs in a child process, because after shutdown nothing more can be started in the same
  // process and the later tests would fail. The run blocks, so it gets its own thread, and the pid
  // file shows when the group is up. Exit code 2 means that the run succeeded or its child
  // survived, 3 that the later run was started or gave another text.
  EXPECT_EXIT(
      {
        Result r;
        std::thread runner([&] { r = run(cmd("stubborn")); });
        while (pidIn(pidFile) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        teardown::shutdown(std::chrono::milliseconds(200));
        runner.join();
        if (r.status || !gone(pidIn(pidFile))) std::_Exit(2);
        Result after = run(cmd("stubborn"));
        std::_Exit(!after.started && after.status.error().text() == "not started: the program is stopping" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PathArgument, GuardsOptionsAndProtocolsOnly) {
  // A leading "-" or a colon before the first slash gets "./" in front. Once a slash comes
  // earlier, as in "clips/a:b.mp4", the path stays as it is, and so does one that already begins
  // with "./". The empty path stays empty, as "./" would name the current folder.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"-y.png", "./-y.png"},
      {"-filter_script:v x.mp4", "./-filter_script:v x.mp4"},
      {"concat:a|b.mp4", "./concat:a|b.mp4"},
      {"pipe:1.mp3", "./pipe:1.mp3"},
      {"dir:x/clip.mp4", "./dir:x/clip.mp4"},
      {"-d/clip.mp4", "./-d/clip.mp4"},
      {"clips/a:b.mp4", "clips/a:b.mp4"},
      {"clip.mp4", "clip.mp4"},
      {"a-b.mp4", "a-b.mp4"},
      {"/tmp/-y.png", "/tmp/-y.png"},
      {"/tmp/concat:a.mp4", "/tmp/concat:a.mp4"},
      {"./-y.png", "./-y.png"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pathArgument(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace process

// Streams that fail under the program: a full or closed standard output, a
// reader that goes away, a full standard error, a terminal that goes away
// and memory that runs out on a worker thread. None of them aborts the
// process, and every way out leaves no outside program running and no
// hidden output file behind.
#include "testing/fake_program.h"
#include "testing/pty.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using testing_support::PtySession;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// Where one of the child's standard streams goes.
struct Stream {
  enum Kind { kFile, kDescriptor, kClosed } kind = kFile;
  std::string path;  // kFile: opened (read-only for 0, else written)
  int fd = -1;       // kDescriptor
};

struct Ran {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out, err;
};

// Runs quarvel in `cwd` with each standard stream as given; "" for a stream
// means a file of ours, read back into the result.
Ran runWith(const std::vector<std::string>& args, const std::string& cwd, Stream out, Stream err,
            const std::string& program = QUARVEL_BINARY, const std::vector<std::string>& before = {}) {
  ScratchDir captured;
  if (out.kind == Stream::kFile && out.path.empty()) out.path = captured.file("out");
  if (err.kind == Stream::kFile && err.path.empty()) err.path = captured.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int target = 1;
  for (const Stream& s : {out, err}) {
    if (s.kind == Stream::kFile) posix_spawn_file_actions_addopen(&actions, target, s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (s.kind == Stream::kDescriptor) posix_spawn_file_actions_adddup2(&actions, s.fd, target);
    if (s.kind == Stream::kClosed) posix_spawn_file_actions_addclose(&actions, target);
    ++target;
  }
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv = before;
  argv.push_back(QUARVEL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  Ran ran;
  pid_t pid = 0;
  const bool started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!out.path.empty() && out.path.starts_with(captured.path())) ran.out = testing_support::readFile(out.path);
  if (!err.path.empty() && err.path.starts_with(captured.path())) ran.err = testing_support::readFile(err.path);
  return ran;
}

// An ffmpeg that writes its output at once for an input named quick*, and
// otherwise never finishes and ignores SIGTERM, with a helper of its own;
// every process id it starts is written to one file.
struct MediaBatch {
  ScratchDir dir;
  ScopedEnv home{"HOME", dir.path() + "/home"};
  ScopedEnv path{"PATH", dir.path() + "/bin:/usr/bin:/bin"};
  explicit MediaBatch(int slow) {
    testing_support::writeScript(dir.path() + "/bin", "ffmpeg",
                                 "for last; do :; done; echo $$ >> '" + dir.file("pids") + "'\n"
                                 "case \"$*\" in *quick.wav*) printf mp3 > \"$last\"; exit 0;; esac\n"
                                 "trap '' TERM; sleep 60 & echo $! >> '" + dir.file("pids") + "'; wait");
    testing_support::writeScript(dir.path() + "/bin", "ffprobe", "exit 1");
    dir.write("work/quick.wav", "RIFF");
    for (int i = 0; i < slow; ++i) dir.write("work/slow" + std::to_string(i) + ".wav", "RIFF");
  }
  std::vector<std::string> args(int slow) const {
    std::vector<std::string> a{"quick.wav"};
    for (int i = 0; i < slow; ++i) a.push_back("slow" + std::to_string(i) + ".wav");
    for (const char* flag : {"--to", "mp3", "-j", "8"}) a.push_back(flag);
    return a;
  }
  std::vector<int> pids() const {
    std::vector<int> out;
    std::istringstream in(testing_support::readFile(dir.file("pids")));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  // The quick ffmpeg has run and two slow ones have started with their
  // helpers: as many as -j 8 runs at once (each holds four slots).
  bool running() const { return pids().size() >= 5; }
  void expectNothingLeft() const {
    for (int pid : pids()) EXPECT_TRUE(testing_support::processEnded(pid)) << pid;
    std::string names;
    for (const std::string& name : testing_support::listDir(dir.file("work"))) names += name + " ";
    EXPECT_FALSE(testing_support::hasTemporaries(dir.file("work"))) << testing_support::maskTemporaries(names);
  }
};

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(BrokenStreams, AFullStandardOutputFailsTheRun) {
  ScratchDir dir;
  dir.write("x.csv", "a\n1\n");
  Ran ran = runWith({"x.csv", "--to", "json"}, dir.path(), {Stream::kFile, "/dev/full"}, {});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: writing standard output: No space left on device\n");
  EXPECT_FALSE(testing_support::hasTemporaries(dir.path()));

  Ran version = runWith({"-v"}, dir.path(), {Stream::kFile, "/dev/full"}, {});
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(version.err, "Error: writing standard output: No space left on device\n");
}

TEST(BrokenStreams, AClosedStandardOutputFailsTheRunAndIsNeverAFile) {
  ScratchDir dir;
  dir.write("x.csv", "a\n1\n");
  Ran ran = runWith({"x.csv", "--to", "json"}, dir.path(), {Stream::kClosed}, {});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: writing standard output: Bad file descriptor\n");
  // The result line went nowhere: not into the output, which took descriptor 1's number before.
  EXPECT_EQ(testing_support::readFile(dir.file("x.json")), "[\n  {\n    \"a\": \"1\"\n  }\n]\n");
}

TEST(BrokenStreams, AFullOrClosedStandardErrorIsLetGo) {
  ScratchDir dir;
  dir.write("x.csv", "a\n1\n");
  for (Stream err : {Stream{Stream::kFile, "/dev/full"}, Stream{Stream::kClosed}}) {
    ::unlink(dir.file("x.json").c_str());
    Ran ran = runWith({"x.csv", "nothere.csv", "--to", "json"}, dir.path(), {}, err);
    EXPECT_EQ(ran.status, 1);  // nothere.csv failed; nothing aborted
    EXPECT_EQ(ran.out, "x.csv -> x.json\n");
  }
}

// `... | head -0`: the reader is gone before the first result line.
TEST(BrokenStreams, AReaderThatGoesAwayEndsTheRunCleanly) {
  constexpr int kSlow = 7;
  MediaBatch batch(kSlow);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // The test's own SIGPIPE must not matter; the program ignores its own.
  Ran ran = runWith(batch.args(kSlow), batch.dir.file("work"), {Stream::kDescriptor, "", fds[1]}, {});
  ::close(fds[1]);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: writing standard output: Broken pipe\n");
  batch.expectNothingLeft();
}

TEST(BrokenStreams, ATerminalThatGoesAwayDuringABatchLeavesNothing) {
  constexpr int kSlow = 7;
  MediaBatch batch(kSlow);
  std::vector<std::string> argv{QUARVEL_BINARY};
  for (const std::string& a : batch.args(kSlow)) argv.push_back(a);
  PtySession s(argv, batch.dir.file("work"), 100, 30);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(waitUntil([&] { return batch.running(); })) << s.output();
  s.hangUp();
  const int status = s.wait(std::chrono::seconds(15));
  ASSERT_NE(status, -1);
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) != SIGHUP) << status;
  if (WIFEXITED(status)) {
    EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 128 + SIGHUP) << status;
  }
  batch.expectNothingLeft();
}

TEST(BrokenStreams, ATerminalThatGoesAwayDuringAScreenConversionLeavesNothing) {
  MediaBatch batch(1);
  PtySession s({QUARVEL_BINARY, "slow0.wav"}, batch.dir.file("work"), 100, 30);
  ASSERT_TRUE(s.waitForText("slow0.wav")) << s.screen().text();
  s.send(" c");
  ASSERT_TRUE(waitUntil([&] { return batch.pids().size() >= 2; })) << s.screen().text();
  s.hangUp();
  const int status = s.wait(std::chrono::seconds(15));
  ASSERT_NE(status, -1);
  // Ended as a hang-up ends it, not by an abort.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  batch.expectNothingLeft();
}

// A list of 20,000 aliases of one 64 KiB text, under 1 GB of address
// space: laid out on several threads it needs far more. It is refused as
// too large before, or runs out of memory on a worker thread; either way
// that file fails and the run goes on.
TEST(BrokenStreams, OutOfMemoryFailsThatFileOnly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not work with the sanitizers";
#endif
  ScratchDir dir;
  std::string yaml = "a: &a " + std::string(64 * 1024, 'x') + "\nb:\n";
  for (int i = 0; i < 20000; ++i) yaml += "  - *a\n";
  dir.write("aliases.yaml", yaml);
  dir.write("small.csv", "a\n1\n");
  for (const char* target : {"json", "yaml"}) {
    Ran ran = runWith({"aliases.yaml", "small.csv", "--to", target}, dir.path(), {}, {}, "/usr/bin/prlimit",
                      {"prlimit", "--as=1000000000"});
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, fmt::format("small.csv -> small.{}\n", target)) << ran.err;
    const std::string said = ran.err.substr(0, ran.err.find('\n'));
    EXPECT_TRUE(said == "aliases.yaml: out of memory" ||
                (said.starts_with("aliases.yaml: ") && said.find("too large") != std::string::npos))
        << ran.err;
    EXPECT_NE(ran.err.find("Converted 1 of 2 files in "), std::string::npos) << ran.err;
    EXPECT_FALSE(testing_support::hasTemporaries(dir.path()));
  }
}

}  // namespace

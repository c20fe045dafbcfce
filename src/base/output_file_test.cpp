#include "base/output_file.h"

#include "base/files.h"
#include "base/teardown.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace {

using testing_support::listDir;
using testing_support::modeOf;
using testing_support::ScratchDir;

// Whether `path` may be written as an output by a process of `uid` (the
// test's own when it is not root, else in a child that has become `uid`).
std::string tryOutput(const std::string& path, uid_t uid) {
  auto attempt = [&] {
    auto f = files::OutputFile::create(path, 0644);
    if (!f) return f.error().text();
    if (Status s = f->write("new"); !s) return s.error().text();
    if (Status s = f->commit(); !s) return s.error().text();
    return std::string("written");
  };
  if (uid == ::geteuid()) return attempt();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string said = ::setgid(uid) == 0 && ::setuid(uid) == 0 ? attempt() : "setuid";
    ssize_t ignored = ::write(fds[1], said.data(), said.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

// An output the runner could not open for writing is not replaced either:
// a read-only file (for root too), or another user's file in a folder
// anyone may write to without the sticky bit.
TEST(OutputFile, RefusesOutputsTheRunnerMayNotWrite) {
  ScratchDir dir;
  const std::string readOnly = dir.write("read-only.json", "earlier");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(tryOutput(readOnly, ::geteuid()), "open " + readOnly + ": Permission denied");
  EXPECT_EQ(dir.read("read-only.json"), "earlier");
  const std::string mine = dir.write("mine.json", "earlier");
  EXPECT_EQ(tryOutput(mine, ::geteuid()), "written");

  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to set up";
  const uid_t other = 65534;
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // no sticky bit
  const std::string theirs = dir.write("shared/theirs.json", "earlier");
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  const std::string ownReadOnly = dir.write("shared/own.json", "earlier");
  ASSERT_EQ(::chown(ownReadOnly.c_str(), other, other), 0);
  ASSERT_EQ(::chmod(ownReadOnly.c_str(), 0444), 0);
  const std::string ownWritable = dir.write("shared/writable.json", "earlier");
  ASSERT_EQ(::chown(ownWritable.c_str(), other, other), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(tryOutput(theirs, other), "open " + theirs + ": Permission denied");
  EXPECT_EQ(tryOutput(ownReadOnly, other), "open " + ownReadOnly + ": Permission denied");
  EXPECT_EQ(tryOutput(ownWritable, other), "written");
  EXPECT_EQ(dir.read("shared/theirs.json"), "earlier");
  EXPECT_EQ(dir.read("shared/own.json"), "earlier");
  EXPECT_EQ(dir.read("shared/writable.json"), "new");
  EXPECT_FALSE(testing_support::hasTemporaries(shared));
}

TEST(OutputFile, NameOnlyAfterCommitWithTheExtensionKept) {
  ScratchDir dir;
  mode_t old = ::umask(022);
  auto f = files::OutputFile::create(dir.file("photo.png"), 0666);
  ::umask(old);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("PNG"));
  // Nothing shows in the folder while it is written (an unnamed file, or a hidden name).
  EXPECT_EQ(dir.read("photo.png"), "<missing>");
  for (const std::string& name : listDir(dir.path())) EXPECT_EQ(testing_support::maskTemporaries(name), ".photo-*.png");
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(dir.read("photo.png"), "PNG");
  EXPECT_EQ(modeOf(dir.file("photo.png")), 0644u);
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"photo.png"});
  EXPECT_FALSE(f->commit());  // once only
}

TEST(OutputFile, ClosedForAnOutsideWriterItHasAHiddenNameWithTheExtensionKept) {
  ScratchDir dir;
  auto f = files::OutputFile::create(dir.file("photo.png"), 0644);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("PNG"));
  ASSERT_TRUE(f->closeDescriptor());
  EXPECT_EQ(testing_support::maskTemporaries(f->tempPath()), dir.path() + "/.photo-*.png");
  EXPECT_EQ(testing_support::readFile(f->tempPath()), "PNG");
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(dir.read("photo.png"), "PNG");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"photo.png"});

  // A name too long for another prefix and tag is shortened, never its extension.
  const std::string longName = std::string(250, 'n') + ".json";
  auto g = files::OutputFile::create(dir.file(longName), 0644);
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_TRUE(g->closeDescriptor());
  EXPECT_TRUE(g->tempPath().ends_with(".json"));
  ASSERT_TRUE(g->commit());
  EXPECT_EQ(dir.read(longName), "");
  // Given up after it was named, the hidden name goes.
  auto h = files::OutputFile::create(dir.file("gone.png"), 0644);
  ASSERT_TRUE(h && h->closeDescriptor());
  h->discard();
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{longName, "photo.png"}));
}

// Where /proc cannot give an unnamed file a name, outputs already being
// written are copied into hidden names, and later ones are made named: every
// way of committing still works, with the same results.
TEST(OutputFile, WithoutLinksThroughProcOutputsAreCopiedIntoPlace) {
  ScratchDir dir;
  dir.write("old.txt", "earlier");
  mode_t old = ::umask(022);
  auto fresh = files::OutputFile::create(dir.file("new.txt"), 0666);
  auto replacing = files::OutputFile::create(dir.file("old.txt"), 0644);
  auto outside = files::OutputFile::create(dir.file("outside.txt"), 0644);
  ASSERT_TRUE(fresh && replacing && outside);
  const std::string big(3 << 20, 'x');  // more than one copying step
  ASSERT_TRUE(fresh->write(big));
  ASSERT_TRUE(replacing->write("replaced"));
  ASSERT_TRUE(outside->write("by name"));
  {
    files::UnnamedLinksFail noLinks;
    ASSERT_TRUE(fresh->commit());
    ASSERT_TRUE(replacing->commit());
    ASSERT_TRUE(outside->closeDescriptor());
    EXPECT_EQ(testing_support::maskTemporaries(outside->tempPath()), dir.path() + "/.outside-*.txt");
    EXPECT_EQ(testing_support::readFile(outside->tempPath()), "by name");
    ASSERT_TRUE(outside->commit());
    // Made named from the start now.
    auto later = files::OutputFile::create(dir.file("later.txt"), 0644);
    ASSERT_TRUE(later && later->write("later"));
    bool hidden = false;
    for (const std::string& name : listDir(dir.path())) hidden = hidden || name.starts_with(".later-");
    EXPECT_TRUE(hidden);
    ASSERT_TRUE(later->commit());
    {
      files::KeepExistingOutputs keep;
      auto kept = files::OutputFile::create(dir.file("later.txt"), 0644);
      ASSERT_TRUE(kept && kept->write("no"));
      Status s = kept->commit();
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), "writing output: " + dir.file("later.txt") + ": File exists");
      // The batch tells a kept output from a failure by the error's kind and number.
      EXPECT_EQ(s.error().kind(), ErrorKind::kIO);
      EXPECT_EQ(s.error().errnum(), EEXIST);
    }
  }
  ::umask(old);
  EXPECT_TRUE(dir.read("new.txt") == big);
  EXPECT_EQ(modeOf(dir.file("new.txt")), 0644u);
  EXPECT_EQ(dir.read("old.txt"), "replaced");
  EXPECT_EQ(dir.read("outside.txt"), "by name");
  EXPECT_EQ(dir.read("later.txt"), "later");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"later.txt", "new.txt", "old.txt", "outside.txt"}));
}

TEST(OutputFile, GivenUpLeavesTheEarlierFile) {
  ScratchDir dir;
  dir.write("a.txt", "earlier");
  {
    // Leaving this block destroys the uncommitted file, and that alone must discard the temporary.
    auto f = files::OutputFile::create(dir.file("a.txt"), 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("half"));
  }
  EXPECT_EQ(dir.read("a.txt"), "earlier");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"a.txt"});
}

// Several outputs committed together: all of them, or none and what stood
// there before; a name that held nothing holds nothing again.
TEST(OutputFile, CommittedAllOrNone) {
  ScratchDir dir;
  dir.write("a.txt", "earlier a");
  dir.write("c.txt", "earlier c");
  std::filesystem::create_directory(dir.file("sub"));
  auto make = [&](const std::string& name, const std::string& text) {
    auto f = files::OutputFile::create(dir.file(name), 0644);
    EXPECT_TRUE(f) << name;
    EXPECT_TRUE(f->write(text));
    return std::move(*f);
  };
  {
    std::vector<files::OutputFile> files;
    files.push_back(make("a.txt", "new a"));
    files.push_back(make("b.txt", "new b"));
    files.push_back(make("sub/c.txt", "new sub c"));
    files.push_back(make("c.txt", "new c"));
    // The third one's folder is gone by the time it is named.
    std::filesystem::remove(dir.file("sub"));
    Status committed = files::commitAll(files);
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().text().find("sub/c.txt"), std::string::npos) << committed.error().text();
  }
  EXPECT_EQ(dir.read("a.txt"), "earlier a");
  EXPECT_EQ(dir.read("c.txt"), "earlier c");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.txt", "c.txt"}));
  std::vector<files::OutputFile> files;
  files.push_back(make("a.txt", "new a"));
  files.push_back(make("b.txt", "new b"));
  ASSERT_TRUE(files::commitAll(files));
  EXPECT_EQ(dir.read("a.txt"), "new a");
  EXPECT_EQ(dir.read("b.txt"), "new b");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// What stands at the output path beforehand, and what must hold afterwards.
TEST(OutputFile, LinksAtTheOutputPathAreReplacedNotFollowed) {
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> setUp;
  } cases[] = {
      {"symlink to a file elsewhere", [](const ScratchDir& d) { ASSERT_EQ(::symlink(d.file("victim").c_str(), d.file("out.json").c_str()), 0); }},
      {"hard link", [](const ScratchDir& d) { ASSERT_EQ(::link(d.file("victim").c_str(), d.file("out.json").c_str()), 0); }},
      {"dangling symlink", [](const ScratchDir& d) { ASSERT_EQ(::symlink(d.file("nowhere").c_str(), d.file("out.json").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("victim", "keep me");
    c.setUp(dir);
    ASSERT_TRUE(files::writeWholeFile(dir.file("out.json"), "{}")) << c.name;
    struct stat st{};
    // lstat looks at the name itself; stat would follow a symlink left in place and report a
    // regular file.
    ASSERT_EQ(::lstat(dir.file("out.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    // A count of 1 shows a new file under this name; writing through the hard link would leave 2,
    // shared with the victim.
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(dir.read("out.json"), "{}") << c.name;
    EXPECT_EQ(dir.read("victim"), "keep me") << c.name;
    // Following the dangling link would have created its target.
    EXPECT_EQ(dir.read("nowhere"), "<missing>") << c.name;
  }
}

TEST(OutputFile, KeepingExistingOutputsNeverReplacesAFile) {
  ScratchDir dir;
  dir.write("a.txt", "earlier");
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling.txt").c_str()), 0);
  {
    files::KeepExistingOutputs keep;
    for (std::string name : {"a.txt", "dangling.txt"}) {
      auto f = files::OutputFile::create(dir.file(name), 0644);
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->write("new"));
      // Creating and writing succeed although the name is taken; the refusal comes at commit. The
      // dangling link counts as existing, though it leads nowhere.
      Status s = f->commit();
      ASSERT_FALSE(s) << name;
      EXPECT_EQ(s.error().text(), "writing output: " + dir.file(name) + ": File exists");
    }
    auto fresh = files::OutputFile::create(dir.file("b.txt"), 0644);
    ASSERT_TRUE(fresh && fresh->write("b"));
    EXPECT_TRUE(fresh->commit());
  }
  EXPECT_EQ(dir.read("a.txt"), "earlier");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "dangling.txt"}));
  // Outside the scope, a commit replaces as before.
  auto again = files::OutputFile::create(dir.file("a.txt"), 0644);
  ASSERT_TRUE(again && again->write("new"));
  EXPECT_TRUE(again->commit());
  EXPECT_EQ(dir.read("a.txt"), "new");
}

TEST(OutputFile, ClearErrorsAndNothingWritten) {
  ScratchDir dir;
  ASSERT_TRUE(files::makeDirs(dir.file("folder.json")));
  Status s = files::writeWholeFile(dir.file("folder.json"), "{}");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + dir.file("folder.json") + ": Is a directory");

  ASSERT_TRUE(files::makeDirs(dir.file("ro")));
  ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
  if (::access(dir.file("ro").c_str(), W_OK) != 0) {  // root may write anywhere
    s = files::writeWholeFile(dir.file("ro/x.json"), "{}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "open " + dir.file("ro/x.json") + ": Permission denied");
  }
  ::chmod(dir.file("ro").c_str(), 0755);
  EXPECT_TRUE(listDir(dir.file("ro")).empty());
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"folder.json", "ro"}));
}

TEST(OutputFile, WriteErrorsGiveTheSystemsReason) {
  ScratchDir dir;
  dir.write("big.bin", "earlier");
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write over the limit fail with an
  // error that can be checked.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the old value can be restored without privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both writes of 5000 bytes exceed the limit of 1000. Their results are kept and asserted after
  // the limit is restored, since a failed ASSERT returns at once and would leave it in force for
  // later tests.
  Status whole = files::writeWholeFile(dir.file("big.bin"), std::string(5000, 'x'));
  auto stream = files::StreamWriter::create(dir.file("big.bin"), 512);
  Status streamed = stream ? stream->write(std::string(5000, 'x')) : Status(stream.error());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text(), "writing output: File too large");
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().text(), "writing output: File too large");
  EXPECT_EQ(dir.read("big.bin"), "earlier");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"big.bin"});
}

// Every output holds at most the runner's bound (or the free space of its
// file system, if less), checked before each write: a write past it fails,
// writes nothing, and the output given up leaves nothing behind.
TEST(OutputFile, OutputsHoldAtMostTheRunnersBound) {
  ScratchDir dir;
  {
    files::LimitOutputs limit(10);
    auto f = files::OutputFile::create(dir.file("out.csv"), 0666);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("123456"));
    Status past = f->write("78901");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "too large: the output would pass 10 bytes, the most one output may hold");
    EXPECT_EQ(past.error().kind(), ErrorKind::kTooLarge);
    struct stat st{};
    ASSERT_EQ(::fstat(f->fd(), &st), 0);
    EXPECT_EQ(st.st_size, 6);
    ASSERT_TRUE(f->write("7890"));
  }
  EXPECT_TRUE(listDir(dir.path()).empty());
  // The bound is the thread's only while it lives.
  auto f = files::OutputFile::create(dir.file("out.csv"), 0666);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(std::string(100, 'x')));
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(dir.read("out.csv").size(), 100u);
}

// On a file system with 1 MiB free (a tmpfs of our own, where the system
// lets us mount one), a write that would pass the free space fails whole
// with the system's reason, and the file system keeps its space.
TEST(OutputFile, WritesPastTheFreeSpaceFailWhole) {
  ScratchDir dir;
  const std::string mnt = dir.file("small");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
      ::_exit(2);
    }
    auto f = files::OutputFile::create(mnt + "/out.csv", 0666);
    if (!f || !f->write(std::string(600 << 10, 'x'))) ::_exit(3);
    Status past = f->write(std::string(600 << 10, 'y'));
    if (past || past.error().text() != "writing output: No space left on device") ::_exit(4);
    struct stat st{};
    if (::fstat(f->fd(), &st) != 0 || st.st_size != (600 << 10)) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no tmpfs may be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OutputFileDeathTest, ShutdownRemovesTemporariesAndRefusesNewOnes) {
  ScratchDir dir;
  dir.write("out.csv", "earlier");
  // The exit code names the step that failed: 2 the preparation, 3 a temporary left behind, 4 a
  // commit accepted after shutdown, 5 a new file accepted, 6 the earlier output changed.
  EXPECT_EXIT(
      {
        auto f = files::OutputFile::create(dir.file("out.csv"), 0644);
        auto t = files::TempFile::create(dir.path(), "t-", ".py");
        if (!f || !t || !f->write("new")) std::_Exit(2);
        teardown::shutdown(std::chrono::milliseconds(100));
        if (listDir(dir.path()) != std::vector<std::string>{"out.csv"}) std::_Exit(3);
        if (f->commit()) std::_Exit(4);
        if (files::OutputFile::create(dir.file("other.csv"), 0644)) std::_Exit(5);
        std::_Exit(dir.read("out.csv") == "earlier" ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

#include "base/files.h"

#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

using testing_support::modeOf;
using testing_support::ScratchDir;

TEST(Files, ReadMissingNamesTheStep) {
  auto r = files::readWholeFile("/nonexistent/x.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/x.json: No such file or directory");
}

TEST(Files, WholeAndStreamedModes) {
  ScratchDir dir;
  mode_t old = umask(022);
  ASSERT_TRUE(files::writeWholeFile(dir.file("a"), "one"));
  auto w = files::StreamWriter::create(dir.file("b"), 4);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write("hello world"));
  ASSERT_TRUE(w->close());
  umask(old);
  EXPECT_EQ(modeOf(dir.file("a")), 0644u);
  EXPECT_EQ(modeOf(dir.file("b")), 0644u);  // 0666 less the umask 022
  EXPECT_EQ(dir.read("a"), "one");
  EXPECT_EQ(dir.read("b"), "hello world");
  auto back = files::readWholeFile(dir.file("b"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "hello world");
}

// Large files are read in stretches on several threads: every byte lands
// in its place, sizes that are not a whole number of stretches included,
// and the spare room past the end is there.
TEST(Files, LargeFilesReadWhole) {
  ScratchDir dir;
  for (size_t size : {size_t{32} << 20, (size_t{40} << 20) + 12345}) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 2654435761u) >> 13);
    ASSERT_TRUE(files::writeWholeFile(dir.file("big"), text));
    auto back = files::readWholeFile(dir.file("big"), 64);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == text) << size;
    EXPECT_GE(back->capacity(), size + 64);
  }
}

// The sizes of the files this process is writing in `dir` and that are not
// yet under their names: unnamed files (open descriptors whose target reads
// "DIR/#INODE (deleted)") and hidden temporary names.
std::vector<int64_t> bytesBeingWritten(const ScratchDir& dir) {
  std::vector<int64_t> sizes;
  for (const std::string& name : testing_support::listDir("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<size_t>(n));
    struct stat st{};
    if (text.starts_with(dir.path() + "/#") && text.ends_with(" (deleted)") && ::stat(link.c_str(), &st) == 0)
      sizes.push_back(st.st_size);
  }
  for (const std::string& name : testing_support::listDir(dir.path())) {
    struct stat st{};
    if (testing_support::maskTemporaries(name) != name && ::stat(dir.file(name).c_str(), &st) == 0) sizes.push_back(st.st_size);
  }
  return sizes;
}

TEST(Files, StreamTakesItsNameOnlyAtClose) {
  ScratchDir dir;
  dir.write("c", "earlier");
  {
    auto w = files::StreamWriter::create(dir.file("c"), 4096);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::string(5000, 'x')));
    // The first full buffer has gone to an unnamed (or hidden) file beside
    // it; the name still holds the earlier file.
    EXPECT_EQ(dir.read("c"), "earlier");
    EXPECT_EQ(bytesBeingWritten(dir), std::vector<int64_t>{4096});
  }
  // Destroyed unclosed: given up, and the earlier file stays.
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"c"});
  EXPECT_EQ(dir.read("c"), "earlier");
  auto w = files::StreamWriter::create(dir.file("c"), 4096);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write(std::string(5000, 'x')));
  ASSERT_TRUE(w->close());
  EXPECT_EQ(dir.read("c"), std::string(5000, 'x'));
  EXPECT_EQ(testing_support::listDir(dir.path()), std::vector<std::string>{"c"});
}

TEST(Files, TempFilesAreRemoved) {
  ScratchDir dir;
  std::string path;
  {
    auto t = files::TempFile::create(dir.path(), "q-", ".png");
    ASSERT_TRUE(t);
    path = t->path();
    EXPECT_TRUE(files::exists(path));
    EXPECT_EQ(path.substr(path.size() - 4), ".png");
  }
  EXPECT_FALSE(files::exists(path));
}

TEST(Files, MakeDirsAndSameFile) {
  ScratchDir dir;
  ASSERT_TRUE(files::makeDirs(dir.file("x/y/z")));
  ASSERT_TRUE(files::makeDirs(dir.file("x/y/z")));
  EXPECT_EQ(modeOf(dir.file("x/y")) & 0700, 0700u);
  dir.write("f", "1");
  auto bad = files::makeDirs(dir.file("f/g"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(files::sameFile(dir.file("f"), dir.path() + "/x/../f"));
  EXPECT_FALSE(files::sameFile(dir.file("f"), dir.file("x")));
}

}  // namespace

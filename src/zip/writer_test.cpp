#include "zip/writer.h"

#include "testing/scratch.h"
#include "testing/temporaries.h"
#include "zip/archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using testing_support::listDir;
using testing_support::modeOf;
using testing_support::readFile;
using testing_support::ScratchDir;

std::string bigText() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "row " + std::to_string(i) + "\n";
  return text;
}

Status writeSample(const std::string& path, const std::string& big) {
  auto writer = zip::Writer::create(path);
  if (!writer) return std::move(writer).error();
  QV_TRY(writer->add("mimetype", "application/epub+zip", zip::Method::Stored));
  QV_TRY(writer->add("z/last-name-first.xml", "<a/>"));
  QV_TRY(writer->add("big.txt", big, zip::Method::Deflated));
  QV_TRY(writer->add("empty", ""));
  return writer->close();
}

TEST(ZipWriter, WritesEntriesInOrderStoredOrDeflated) {
  ScratchDir dir;
  const std::string big = bigText();
  const std::string path = dir.file("out.epub");
  ASSERT_TRUE(writeSample(path, big));

  const std::string bytes = readFile(path);
  // The first entry is stored at the very start, without an extra field, as
  // EPUB readers expect: its name at offset 30 and its bytes right after.
  ASSERT_GT(bytes.size(), 58u);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_LT(bytes.size(), big.size() / 2) << "big.txt should be deflated";
  EXPECT_EQ(bytes.find("row 1999"), std::string::npos);
  EXPECT_EQ(modeOf(path) & 0777, 0644u);

  auto archive = zip::Archive::open(path);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->names(), (std::vector<std::string>{"mimetype", "z/last-name-first.xml", "big.txt", "empty"}));
  EXPECT_EQ(*archive->read("big.txt"), big);
  EXPECT_EQ(*archive->read("empty"), "");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"out.epub"}));

  // The same entries give the same bytes.
  const std::string again = dir.file("again.epub");
  ASSERT_TRUE(writeSample(again, big));
  EXPECT_EQ(readFile(again), bytes);
}

TEST(ZipWriter, ArchiveWithoutEntriesIsWritten) {
  ScratchDir dir;
  auto writer = zip::Writer::create(dir.file("e.zip"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->close());
  auto archive = zip::Archive::open(dir.file("e.zip"));
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->size(), 0u);
}

TEST(ZipWriter, RefusesBadNamesAndReuse) {
  ScratchDir dir;
  auto writer = zip::Writer::create(dir.file("n.zip"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("a", "1"));
  EXPECT_EQ(writer->add("a", "2").error().text(), "zip entry a added twice");
  EXPECT_EQ(writer->add("", "2").error().text(), "zip entry without a name");
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(writer->add("b", "3").error().text(), "adding zip entry b: the archive is closed");
  EXPECT_EQ(*zip::Archive::open(dir.file("n.zip"))->read("a"), "1");
}

TEST(ZipWriter, FailureKeepsEarlierFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const std::string path = dir.write("keep.docx", "earlier");
  {
    auto writer = zip::Writer::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("a", "1"));
    ASSERT_TRUE(writer->addFile("b", dir.file("missing-source")));
    Status closed = writer->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text().rfind("writing zip " + path + ": ", 0), 0u) << closed.error().text();
  }
  EXPECT_EQ(readFile(path), "earlier");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"keep.docx"}));

  {
    // Dropped without close: nothing is written.
    auto writer = zip::Writer::create(dir.file("dropped.zip"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("a", "1"));
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"keep.docx"}));

  auto noFolder = zip::Writer::create(dir.file("no/such/x.zip"));
  ASSERT_FALSE(noFolder);
  EXPECT_NE(noFolder.error().text().find("No such file or directory"), std::string::npos) << noFolder.error().text();
}

// While the archive is written nothing but its own output file (unnamed,
// or hidden) stands beside it: no temporary of the library's choosing that teardown
// would not know of and an interrupt would leave behind.
TEST(ZipWriter, WritesOnlyItsOwnHiddenFile) {
  ScratchDir dir;
  std::string noise(24 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  auto writer = zip::Writer::create(dir.file("big.zip"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add("noise", noise));
  ASSERT_TRUE(writer->add("more", noise, zip::Method::Stored));
  std::atomic<bool> done{false};
  Status closed;
  std::thread closing([&] {
    closed = writer->close();
    done = true;
  });
  std::set<std::string> seen;
  while (!done) {
    for (const std::string& name : listDir(dir.path())) seen.insert(testing_support::maskTemporaries(name));
  }
  closing.join();
  ASSERT_TRUE(closed) << closed.error().text();
  seen.erase("big.zip");
  seen.erase(".big-*.zip");  // unless the output is an unnamed file
  EXPECT_EQ(seen, std::set<std::string>{});
  EXPECT_EQ(*zip::Archive::open(dir.file("big.zip"))->read("more"), noise);
}

TEST(ZipWriter, EntryFromFileIsReadAtClose) {
  ScratchDir dir;
  const std::string source = dir.write("part.xml", "<document>body</document>");
  auto writer = zip::Writer::create(dir.file("f.zip"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->addFile("word/document.xml", source));
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(*zip::Archive::open(dir.file("f.zip"))->read("word/document.xml"), "<document>body</document>");
}

}  // namespace

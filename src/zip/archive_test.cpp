/*
 * Checks reading of zip archives built in memory, from listing and lookup to the refusal of
 * entries whose sizes break the bounds. Archives come from makeZip and are opened from a scratch
 * file or straight from the bytes. The size bounds apply when an entry is read, not when the
 * archive is opened, so those tests expect the open to succeed and the read to fail.
 */
#include "zip/archive.h"

#include "testing/scratch.h"
#include "testing/zip_writer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::makeZip;
using testing_support::ScratchDir;
using testing_support::setStatedSize;
using testing_support::ZipEntry;

// At 300000 bytes or more the text needs at least five chunks of 64 KiB, and the changing numbers
// keep it from compressing past the ratio limit.
std::string bigText() {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(ZipArchive, ListsAndReadsEntriesFromPathAndMemory) {
  ScratchDir dir;
  const std::string big = bigText();
  const std::string data = makeZip({{"b/second.xml", "<x>2</x>"}, {"a.txt", "stored", false}, {"big.txt", big}, {"empty", ""}});
  ASSERT_FALSE(data.empty());
  const std::string path = dir.write("t.zip", data);

  auto fromPath = zip::Archive::open(path);
  ASSERT_TRUE(fromPath) << fromPath.error().text();
  auto fromMemory = zip::Archive::fromMemory(data);
  ASSERT_TRUE(fromMemory) << fromMemory.error().text();
  for (zip::Archive* archive : {&*fromPath, &*fromMemory}) {
    EXPECT_EQ(archive->names(), (std::vector<std::string>{"b/second.xml", "a.txt", "big.txt", "empty"}));
    EXPECT_EQ(archive->find("a.txt"), 1u);
    EXPECT_EQ(archive->find("A.txt"), std::nullopt);
    EXPECT_EQ(*archive->read("b/second.xml"), "<x>2</x>");
    EXPECT_EQ(*archive->read("a.txt"), "stored");
    EXPECT_EQ(*archive->read("empty"), "");
    EXPECT_EQ(*archive->read("big.txt"), big);
    auto missing = archive->read("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "zip entry nope not found");
  }
}

TEST(ZipArchive, StreamsInChunksAndStopsOnTheCallersError) {
  const std::string big = bigText();
  auto archive = zip::Archive::fromMemory(makeZip({{"big.txt", big}}));
  ASSERT_TRUE(archive);
  std::string joined;
  int chunks = 0;
  ASSERT_TRUE(archive->stream("big.txt", [&](std::string_view chunk) -> Status {
    ++chunks;
    EXPECT_LE(chunk.size(), size_t{1} << 16);
    joined.append(chunk);
    return {};
  }));
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(joined, big);

  chunks = 0;
  Status stopped = archive->stream("big.txt", [&](std::string_view) -> Status {
    ++chunks;
    return Error("enough");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "enough");
  // One call shows that the callback's error ended the read, since the same entry took several
  // chunks above.
  EXPECT_EQ(chunks, 1);
}

TEST(ZipArchive, OpenErrors) {
  ScratchDir dir;
  const std::string missing = dir.file("none.zip");
  auto a = zip::Archive::open(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "open " + missing + ": No such file or directory");

  const std::string text = dir.write("plain.zip", "this is not a zip archive at all, only some text\n");
  auto b = zip::Archive::open(text);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "open " + text + ": not a zip archive");

  // The bytes begin like a local file header, but no central directory follows.
  auto c = zip::Archive::fromMemory("PK\x03\x04 truncated");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "open zip data: not a zip archive");
}

TEST(ZipArchive, RefusesEntriesPastTheBounds) {
  // A stored entry of 100 bytes whose directory record claims more.
  const std::string base = makeZip({{"ok", "fine"}, {"bomb.xml", std::string(100, 'x'), false}});
  // Each size trips a different check in streamIndex. 3u << 30 exceeds 2 GiB, which is tested
  // before the ratio. 100001 is the first size past 1000 * 100. 40 passes both, and the read fails
  // once more than 40 bytes have come out.
  struct Case {
    uint32_t stated;
    std::string error;
  } cases[] = {
      {3u << 30, "zip entry bomb.xml inflates to 3221225472 bytes, past the 2 GiB limit"},
      {100001, "zip entry bomb.xml inflates to 100001 bytes, more than 1000 times its 100 compressed bytes"},
      {40, "reading zip entry bomb.xml: it inflates past its stated 40 bytes"},
  };
  for (const Case& c : cases) {
    std::string data = base;
    setStatedSize(data, 1, c.stated);
    auto archive = zip::Archive::fromMemory(data);
    ASSERT_TRUE(archive) << archive.error().text();
    EXPECT_EQ(*archive->read("ok"), "fine");
    auto read = archive->read("bomb.xml");
    ASSERT_FALSE(read) << c.stated;
    EXPECT_EQ(read.error().text(), c.error);
  }
}

TEST(ZipArchive, RefusesARealHighlyCompressedEntry) {
  // 20 MB of one byte deflates more than 1000 to 1.
  auto archive = zip::Archive::fromMemory(makeZip({{"zeros", std::string(20 << 20, '\0')}}));
  ASSERT_TRUE(archive);
  // The sizes are true here: 20971520 bytes are refused if they compress to 20971 or fewer. The
  // exact compressed size depends on the compressor, so only part of the message is compared.
  auto read = archive->read("zeros");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text().find("more than 1000 times its"), std::string::npos) << read.error().text();
}

}  // namespace

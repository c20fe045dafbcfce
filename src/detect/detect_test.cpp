/*
 * Checks the format catalogue through its public functions only. Besides single lookups, it
 * verifies rules that the rows must keep: a format is not offered to itself, and its default is
 * among its offers. Exact counts and a few exact lists catch accidental edits to the table.
 */
#include "detect/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Covers both ways to a default: "webp" has none in its row and takes its first offer, while "png"
// has "webp" in its row, which wins over its first offer "jpg".
TEST(Detect, Defaults) {
  EXPECT_EQ(detect::GetDefaultTarget("webp"), "png");
  EXPECT_EQ(detect::GetDefaultTarget("png"), "webp");
  EXPECT_EQ(detect::GetAvailableFormats("png")[0], "jpg");
  EXPECT_EQ(detect::GetDefaultTarget("woff2"), "ttf");
  EXPECT_EQ(detect::GetDefaultTarget("pdf"), "docx");
}

TEST(Detect, UnknownExtensions) {
  // "PNG" is here to pin down that lookups are case-sensitive.
  for (const char* ext : {"", "exe", "PNG"}) {
    EXPECT_EQ(detect::GetDefaultTarget(ext), "") << ext;
    EXPECT_TRUE(detect::GetAvailableFormats(ext).empty()) << ext;
    EXPECT_EQ(detect::DetectCategory(ext), "unknown") << ext;
    EXPECT_FALSE(detect::IsSupported(ext)) << ext;
  }
}

TEST(Detect, TableShape) {
  // Written out by hand instead of taken from Extensions(), so that a row lost from the table
  // fails the test. A new extension has to be added here and to the counts below to be checked.
  const char* all[] = {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tiff", "tif", "avif", "svg", "ico", "heic",
                       "heif", "psd", "pdf", "docx", "md", "html", "htm", "txt", "rtf", "epub", "pptx", "mp3",
                       "wav", "flac", "ogg", "aac", "m4a", "wma", "opus", "mp4", "webm", "avi", "mov", "mkv",
                       "flv", "wmv", "m4v", "csv", "json", "xml", "yaml", "yml", "tsv", "toml", "ini", "env",
                       "properties", "ndjson", "jsonl", "sql", "xlsx", "xls", "ods", "ttf", "otf", "woff", "woff2"};
  std::map<std::string, int> perCategory;
  for (const char* ext : all) {
    ASSERT_TRUE(detect::IsSupported(ext)) << ext;
    auto offered = detect::GetAvailableFormats(ext);
    ASSERT_FALSE(offered.empty()) << ext;
    // The elements are std::string, so comparing them with the C string compares text, not
    // pointers.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), ext), 0) << ext;
    EXPECT_NE(std::find(offered.begin(), offered.end(), detect::GetDefaultTarget(ext)), offered.end()) << ext;
    ++perCategory[detect::DetectCategory(ext)];
  }
  // The counts add up to the 59 names above: 14 + 9 + 8 + 8 + 13 + 3 + 4.
  EXPECT_EQ(perCategory, (std::map<std::string, int>{{"image", 14}, {"document", 9}, {"audio", 8}, {"video", 8},
                                                     {"data", 13}, {"spreadsheet", 3}, {"font", 4}}));
  auto sql = detect::GetAvailableFormats("sql");
  EXPECT_EQ(std::vector<std::string>(sql.begin(), sql.end()),
            (std::vector<std::string>{"json", "csv", "tsv", "yaml", "xlsx"}));
  auto mp4 = detect::GetAvailableFormats("mp4");
  EXPECT_EQ(mp4.size(), 10u);
  // Index 4 follows webm, avi, mov and mkv, which pins the order as well as the content.
  EXPECT_EQ(mp4[4], "gif");
}

TEST(Detect, Icons) {
  // Spelled as the four UTF-8 bytes of U+1F5BC, so an invisible variation selector added after the
  // code point would fail here.
  EXPECT_EQ(detect::CategoryIcon("image"), "\xF0\x9F\x96\xBC");
  EXPECT_EQ(detect::CategoryIcon("spreadsheet"), "\U0001F4CB");
  EXPECT_EQ(detect::CategoryIcon("font"), "\U0001F524");
  EXPECT_EQ(detect::CategoryIcon("Image"), "\U0001F4C1");
  EXPECT_EQ(detect::CategoryIcon("unknown"), "\U0001F4C1");
}

}  // namespace

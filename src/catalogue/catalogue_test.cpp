/*
 * Pins the lookup tables that map a file extension to its category, its default target and its
 * ordered list of targets. Known extensions must have a non-empty list that holds their default
 * target and leaves out the extension itself. Unknown ones must give empty results rather than an
 * error, and category totals catch an entry that is added, dropped or moved for the extensions
 * listed here.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

TEST(Detect, Defaults) {
  EXPECT_EQ(catalogue::GetDefaultTarget("webp"), "png");
  EXPECT_EQ(catalogue::GetDefaultTarget("png"), "webp");
  // The order of the list is part of the contract, so the first element is checked by position.
  EXPECT_EQ(catalogue::GetAvailableFormats("png")[0], "jpg");
  EXPECT_EQ(catalogue::GetDefaultTarget("woff2"), "ttf");
  EXPECT_EQ(catalogue::GetDefaultTarget("pdf"), "docx");
}

TEST(Detect, UnknownExtensions) {
  // "PNG" is refused because the lookup does not fold case: a caller has to pass the extension in
  // lower case.
  for (const char* ext : {"", "exe", "PNG"}) {
    EXPECT_EQ(catalogue::GetDefaultTarget(ext), "") << ext;
    EXPECT_TRUE(catalogue::GetAvailableFormats(ext).empty()) << ext;
    EXPECT_EQ(catalogue::DetectCategory(ext), "unknown") << ext;
    EXPECT_FALSE(catalogue::IsSupported(ext)) << ext;
  }
}

TEST(Detect, TableShape) {
  const char* all[] = {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tiff", "tif", "avif", "svg", "ico", "heic",
                       "heif", "psd", "pdf", "docx", "md", "html", "htm", "txt", "rtf", "epub", "pptx", "mp3",
                       "wav", "flac", "ogg", "aac", "m4a", "wma", "opus", "mp4", "webm", "avi", "mov", "mkv",
                       "flv", "wmv", "m4v", "csv", "json", "xml", "yaml", "yml", "tsv", "toml", "ini", "env",
                       "properties", "ndjson", "jsonl", "sql", "xlsx", "xls", "ods", "ttf", "otf", "woff", "woff2"};
  std::map<std::string, int> perCategory;
  for (const char* ext : all) {
    ASSERT_TRUE(catalogue::IsSupported(ext)) << ext;
    auto offered = catalogue::GetAvailableFormats(ext);
    ASSERT_FALSE(offered.empty()) << ext;
    EXPECT_EQ(std::count(offered.begin(), offered.end(), ext), 0) << ext;
    EXPECT_NE(std::find(offered.begin(), offered.end(), catalogue::GetDefaultTarget(ext)), offered.end()) << ext;
    ++perCategory[catalogue::DetectCategory(ext)];
  }
  // Spellings count separately, so jpg and jpeg are two of the 14 images. The totals add up to the
  // 59 extensions above.
  EXPECT_EQ(perCategory, (std::map<std::string, int>{{"image", 14}, {"document", 9}, {"audio", 8}, {"video", 8},
                                                     {"data", 13}, {"spreadsheet", 3}, {"font", 4}}));
  auto sql = catalogue::GetAvailableFormats("sql");
  EXPECT_EQ(std::vector<std::string>(sql.begin(), sql.end()),
            (std::vector<std::string>{"json", "csv", "tsv", "yaml", "xlsx"}));
  auto mp4 = catalogue::GetAvailableFormats("mp4");
  EXPECT_EQ(mp4.size(), 10u);
  EXPECT_EQ(mp4[4], "gif");
}

TEST(Detect, Icons) {
  EXPECT_EQ(catalogue::CategoryIcon("image"), "\xF0\x9F\x96\xBC");
  EXPECT_EQ(catalogue::CategoryIcon("spreadsheet"), "\U0001F4CB");
  EXPECT_EQ(catalogue::CategoryIcon("font"), "\U0001F524");
  // Category names are case-sensitive as well: "Image" gets the same fallback icon as "unknown".
  EXPECT_EQ(catalogue::CategoryIcon("Image"), "\U0001F4C1");
  EXPECT_EQ(catalogue::CategoryIcon("unknown"), "\U0001F4C1");
}

}  // namespace

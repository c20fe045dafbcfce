#include "converter/conversion/setting_words.h"

#include <gtest/gtest.h>

namespace {

using converter::Geometry;

TEST(SettingWords, Geometries) {
  struct Case {
    std::string text;
    Geometry::Kind kind;
    uint32_t width, height;
    double percent;
  } cases[] = {
      {"1920", Geometry::Kind::kWidth, 1920, 0, 0},     {"x1080", Geometry::Kind::kHeight, 0, 1080, 0},
      {"1920x1080", Geometry::Kind::kBox, 1920, 1080, 0}, {"64x64!", Geometry::Kind::kExact, 64, 64, 0},
      {"50%", Geometry::Kind::kPercent, 0, 0, 50},      {"12.5%", Geometry::Kind::kPercent, 0, 0, 12.5},
  };
  for (const Case& c : cases) {
    Expected<Geometry> g = converter::parseGeometry(c.text);
    ASSERT_TRUE(g) << c.text << ": " << g.error().text();
    EXPECT_EQ(g->kind, c.kind) << c.text;
    EXPECT_EQ(g->width, c.width) << c.text;
    EXPECT_EQ(g->height, c.height) << c.text;
    EXPECT_EQ(g->percent, c.percent) << c.text;
  }
  for (std::string bad : {"19x", "x", "", "0x10", "10x0", "-5", "abc", "10!", "x10!", "0%", "%", "1e9x1", "12x12x12"}) {
    Expected<Geometry> g = converter::parseGeometry(bad);
    ASSERT_FALSE(g) << bad;
    EXPECT_EQ(g.error().text(), "--resize: expected W, xH, WxH, WxH! or N%, got " + bad);
  }
}

TEST(SettingWords, ReadAndWrittenTheSameWay) {
  Expected<converter::Settings> s =
      converter::parseSettingWords("--quality 85 --resize=1920x1080 --strip --sheet \"Q1 sales\" --keep-dates --delimiter ;");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s->quality, 85);
  EXPECT_EQ(s->resize->width, 1920u);
  EXPECT_TRUE(*s->strip);
  EXPECT_EQ(*s->sheet, "Q1 sales");
  const std::string words = converter::settingWords(*s);
  EXPECT_EQ(*s->delimiter, ';');
  EXPECT_EQ(words, "--quality 85 --resize 1920x1080 --strip --keep-dates --delimiter ; --sheet \"Q1 sales\"");
  Expected<converter::Settings> again = converter::parseSettingWords(words);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
  EXPECT_EQ(converter::settingWords({}), "");
  // The delimiters that need a word or quotes read back as themselves.
  for (const auto& [word, c] : {std::pair<std::string, char>{"tab", '\t'}, {"\\t", '\t'}, {"\" \"", ' '}, {"|", '|'}}) {
    Expected<converter::Settings> d = converter::parseSettingWords("--delimiter " + word);
    ASSERT_TRUE(d) << word << ": " << d.error().text();
    EXPECT_EQ(*d->delimiter, c) << word;
    Expected<converter::Settings> back = converter::parseSettingWords(converter::settingWords(*d));
    ASSERT_TRUE(back) << word;
    EXPECT_EQ(*back, *d) << word;
  }
  struct Bad {
    std::string words, error;
  } bad[] = {
      {"--quality 0", "--quality: expected a whole number from 1 to 100, got 0"},
      {"--quality 101", "--quality: expected a whole number from 1 to 100, got 101"},
      {"--quality", "--quality requires a value"},
      {"--resize 19x", "--resize: expected W, xH, WxH, WxH! or N%, got 19x"},
      {"--colour red", "unknown setting: --colour"},
      {"quality", "expected a setting, got quality"},
      {"--sheet \"open", "a quote is not closed"},
      {"--delimiter ;;", "--delimiter: expected one ASCII character or tab, got ;;"},
      {"--delimiter \"\"", "--delimiter: expected one ASCII character or tab, got "},
      {"--delimiter=\\n", "--delimiter: expected one ASCII character or tab, got \\n"},
      {"--delimiter \xC2\xA7", "--delimiter: expected one ASCII character or tab, got \xC2\xA7"},
  };
  for (const Bad& b : bad) {
    Expected<converter::Settings> r = converter::parseSettingWords(b.words);
    ASSERT_FALSE(r) << b.words;
    EXPECT_EQ(r.error().text(), b.error);
  }
}

}  // namespace

/*
 * Checks the setting reader from text to value and back: single geometries, page selections, then
 * whole lines of flags. Accepted and refused inputs sit in tables, and the loops print the row's
 * text when a check fails. Refusals are compared by their full message, so a wording changed in
 * the parser has to change here too. ASSERT stands before a result is dereferenced and ends the
 * test at the first bad row, while EXPECT lets the loop go on.
 */
#include "converter/conversion/setting_words.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using converter::Geometry;

// A part that the form leaves out reads as zero: "x1080" has width 0, and the pixel forms have
// percent 0.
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
    // Exact comparison of doubles holds because 50 and 12.5 both have exact binary forms.
    EXPECT_EQ(g->percent, c.percent) << c.text;
  }
  // "0x10" is refused as a width of zero, not read as hexadecimal; "10!" and "x10!" show that "!"
  // needs both sides. The message quotes the value as given, so the empty one leaves it ending
  // after "got ".
  for (std::string bad : {"19x", "x", "", "0x10", "10x0", "-5", "abc", "10!", "x10!", "0%", "%", "1e9x1", "12x12x12"}) {
    Expected<Geometry> g = converter::parseGeometry(bad);
    ASSERT_FALSE(g) << bad;
    EXPECT_EQ(g.error().text(), "--resize: expected W, xH, WxH, WxH! or N%, got " + bad);
  }
}

// Rows run through both steps, parsing and then choosing. "5,1-2,2" of 5 pages gives 1, 2, 5:
// sorted, with the repeated 2 merged.
TEST(SettingWords, PageSelections) {
  struct Case {
    std::string text;
    uint32_t count;
    std::vector<uint32_t> pages;
  } cases[] = {
      {"all", 3, {1, 2, 3}},   {"2", 3, {2}},           {"1-3,5", 6, {1, 2, 3, 5}},
      {"5,1-2,2", 5, {1, 2, 5}}, {"4-4", 4, {4}},       {"1-10000000", 0, {}},
  };
  for (const Case& c : cases) {
    Expected<converter::PageSelection> selection = converter::parsePages(c.text);
    ASSERT_TRUE(selection) << c.text << ": " << selection.error().text();
    // A count of 0 marks a row that tests parsing alone: 10000000 is accepted as a bound, while
    // 10000001 is refused further down.
    if (c.count == 0) continue;
    Expected<std::vector<uint32_t>> pages = converter::chosenPages(*selection, c.count);
    ASSERT_TRUE(pages) << c.text << ": " << pages.error().text();
    EXPECT_EQ(*pages, c.pages) << c.text;
  }
  EXPECT_EQ(*converter::chosenPages(std::nullopt, 2), (std::vector<uint32_t>{1, 2}));
  const std::string form = "--pages: expected all, N, A-B or a list of them (1-3,5), got ";
  const std::pair<std::string, std::string> bad[] = {
      {"", form},           {"1-", form + "1-"},     {"-3", form + "-3"},         {"1,,2", form + "1,,2"},
      {"1,", form + "1,"},  {"a", form + "a"},       {"1-2-3", form + "1-2-3"},   {"+1", form + "+1"},
      {"10000001", form + "10000001"},               {"0", "--pages: pages count from 1, got 0"},
      {"2,0-1", "--pages: pages count from 1, got 2,0-1"}, {"1,5-3", "--pages: a range runs upwards, got 5-3"},
  };
  // What gets quoted depends on the error: a zero quotes the whole value ("2,0-1"), a falling
  // range only its own run ("5-3" out of "1,5-3").
  for (const auto& [text, error] : bad) {
    Expected<converter::PageSelection> selection = converter::parsePages(text);
    ASSERT_FALSE(selection) << text;
    EXPECT_EQ(selection.error().text(), error);
  }
  // Past the last page, named by the first missing one and the count.
  const std::tuple<std::string, uint32_t, std::string, std::string> past[] = {
      {"7", 5, "page", "--pages: no page 7; the input has 5 pages"},
      {"3-9", 5, "page", "--pages: no page 6; the input has 5 pages"},
      {"1,2", 1, "frame", "--pages: no frame 2; the input has 1 frame"},
  };
  // "3-9" of 5 pages names page 6, the first one missing, not the range's end. A count of 1 keeps
  // the unit singular.
  for (const auto& [text, count, unit, error] : past) {
    Expected<std::vector<uint32_t>> pages = converter::chosenPages(*converter::parsePages(text), count, unit);
    ASSERT_FALSE(pages) << text;
    EXPECT_EQ(pages.error().text(), error);
  }
}

TEST(SettingWords, ReadAndWrittenTheSameWay) {
  // Mixes "--name value" with "--name=value" on purpose, as both spellings must be read.
  Expected<converter::Settings> s =
      converter::parseSettingWords("--quality 85 --resize=1920x1080 --strip --sheet \"Q1 sales\" --keep-dates --delimiter ; --dpi 300 --pages=5,1-3 --page-size=a4");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s->quality, 85);
  EXPECT_EQ(s->resize->width, 1920u);
  EXPECT_TRUE(*s->strip);
  EXPECT_EQ(*s->sheet, "Q1 sales");
  const std::string words = converter::settingWords(*s);
  EXPECT_EQ(*s->delimiter, ';');
  EXPECT_EQ(*s->dpi, 300);
  // The writer sets its own order and always puts a space, not "=": --sheet was read before
  // --keep-dates and comes out after --delimiter. The page runs keep the order they were typed in,
  // "5,1-3".
  EXPECT_EQ(words, "--quality 85 --resize 1920x1080 --strip --keep-dates --delimiter ; --sheet \"Q1 sales\" --pages 5,1-3 --dpi 300 --page-size a4");
  // "all" chooses the same pages as no selection, yet it is kept and written out as a setting of
  // its own.
  EXPECT_EQ(converter::settingWords(*converter::parseSettingWords("--pages all")), "--pages all");
  Expected<converter::Settings> again = converter::parseSettingWords(words);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
  EXPECT_EQ(converter::settingWords({}), "");
  // The delimiters that need a word or quotes read back as themselves.
  for (const auto& [word, c] : {std::pair<std::string, char>{"tab", '\t'}, {"\\t", '\t'}, {"\" \"", ' '}, {"|", '|'}}) {
    // The quoted row needs its quotes because a bare space separates words. The "\\t" row is a
    // backslash and a letter, two characters, read as one tab.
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
      {"--dpi 0", "--dpi: expected a whole number from 1 to 2400, got 0"},
      {"--dpi 2401", "--dpi: expected a whole number from 1 to 2400, got 2401"},
      {"--dpi 72.5", "--dpi: expected a whole number from 1 to 2400, got 72.5"},
      {"--pages", "--pages requires a value"},
      {"--page-size A4", "--page-size: expected a4 or letter, got A4"},
      {"--page-size", "--page-size requires a value"},
      {"--delimiter ;;", "--delimiter: expected one ASCII character or tab, got ;;"},
      {"--delimiter \"\"", "--delimiter: expected one ASCII character or tab, got "},
      {"--delimiter=\\n", "--delimiter: expected one ASCII character or tab, got \\n"},
      {"--delimiter \xC2\xA7", "--delimiter: expected one ASCII character or tab, got \xC2\xA7"},
  };
  // An empty quoted value still counts as given, so --delimiter "" fails on its form and not with
  // "requires a value". The last row is one character on screen but two bytes outside ASCII.
  for (const Bad& b : bad) {
    Expected<converter::Settings> r = converter::parseSettingWords(b.words);
    ASSERT_FALSE(r) << b.words;
    EXPECT_EQ(r.error().text(), b.error);
  }
}

}  // namespace

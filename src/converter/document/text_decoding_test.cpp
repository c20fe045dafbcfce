#include "converter/document/text_decoding.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using converter::declaredCharset;
using converter::decodeHTML;
using converter::decodeText;

TEST(TextDecoding, ByteOrderMarks) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
      {"\xFF\xFEh\0\xE9\0"s, "h\xC3\xA9"},
      {"\xFE\xFF\0h\0\xE9"s, "h\xC3\xA9"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},   // a surrogate pair
      {"\xFF\xFE\x3D\xD8x\0"s, "\xEF\xBF\xBDx"},           // an unpaired high surrogate
      {"\xFF\xFE\x00\xDEx\0"s, "\xEF\xBF\xBDx"},           // a lone low surrogate
      {"\xFF\xFEx\0y"s, "x\xEF\xBF\xBD"},                  // half a unit at the end
      {"\xFF\xFE\0\0h\0\0\0\x00\xF6\x01\0"s, "h\xF0\x9F\x98\x80"},
      {"\0\0\xFE\xFF\0\0\0h\0\x11\0\0"s, "h\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xFF\xFE"s, ""},
      {"plain \xFF bytes", "plain \xFF bytes"},  // invalid UTF-8 stays
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeText(c.bytes), c.text);
    EXPECT_EQ(decodeHTML(c.bytes), c.text);
  }
}

TEST(TextDecoding, DeclaredCharsetOfAPage) {
  struct Case {
    std::string html, charset;
  } cases[] = {
      {"<html><head><meta charset=\"ISO-8859-2\">", "iso-8859-2"},
      {"<META CHARSET=windows-1251 >", "windows-1251"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">", "shift_jis"},
      {"<meta name=\"x\" content=\"y\"><meta charset='koi8-r'/>", "koi8-r"},
      {"<meta name=\"description\" content=\"charset\">", ""},
      {"<p>charset=latin2</p>", ""},
      {std::string(1030, ' ') + "<meta charset=\"koi8-r\">", ""},  // past the first 1024 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(declaredCharset(c.html), c.charset) << c.html;
}

TEST(TextDecoding, DeclaredCharsetIsConverted) {
  EXPECT_EQ(decodeHTML("<meta charset=\"iso-8859-2\"><p>\xB1\xE6</p>"), "<meta charset=\"iso-8859-2\"><p>\xC4\x85\xC4\x87</p>");
  // Pages labelled Latin-1 are read as Windows-1252, as browsers do: 0x80 is the euro sign.
  EXPECT_EQ(decodeHTML("<meta charset=iso-8859-1>\x80\xE9"), "<meta charset=iso-8859-1>\xE2\x82\xAC\xC3\xA9");
  // A byte the charset lacks becomes U+FFFD; decoding carries on; a sequence cut off at the end is one U+FFFD.
  EXPECT_EQ(decodeHTML("<meta charset=\"shift_jis\">\x82\xA0\xFFx\x82"),
            "<meta charset=\"shift_jis\">\xE3\x81\x82\xEF\xBF\xBDx\xEF\xBF\xBD");
  // UTF-8 and unknown labels leave the bytes alone; a byte-order mark wins over the label.
  EXPECT_EQ(decodeHTML("<meta charset=utf-8>\xE9"), "<meta charset=utf-8>\xE9");
  EXPECT_EQ(decodeHTML("<meta charset=no-such-set>\xE9"), "<meta charset=no-such-set>\xE9");
  EXPECT_EQ(decodeHTML("\xEF\xBB\xBF<meta charset=iso-8859-2>\xC4\x85"), "<meta charset=iso-8859-2>\xC4\x85");
  // A text source has no declaration to honour.
  EXPECT_EQ(decodeText("<meta charset=\"iso-8859-2\">\xB1"), "<meta charset=\"iso-8859-2\">\xB1");
}

}  // namespace

#include "text/xml_text.h"

#include <gtest/gtest.h>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

// Every character outside XML 1.0's Char production and every byte that is
// not valid UTF-8 becomes U+FFFD; everything else stays byte for byte.
TEST(XMLText, ReplacesWhatXMLCannotHold) {
  // `text` is the result with markup escaped and `chars` the one without; they differ only in the
  // first row, the one that holds markup. The row of control characters needs its explicit length
  // of 5, because it begins with a zero byte that would otherwise end the string at once.
  struct Case {
    std::string in, text, chars;
  } cases[] = {
      {"plain a&b <c>", "plain a&amp;b &lt;c&gt;", "plain a&b <c>"},
      {"bell\x01here", "bell" + kFFFD + "here", "bell" + kFFFD + "here"},
      {std::string("\x00\x08\x0b\x0c\x1f", 5), kFFFD + kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
      {"tab\tlf\ncr\r\x7f", "tab\tlf\ncr\r\x7f", "tab\tlf\ncr\r\x7f"},
      {"\xff\xfe", kFFFD + kFFFD, kFFFD + kFFFD},
      {"\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xBF\xBD", kFFFD + " " + kFFFD + " " + kFFFD, kFFFD + " " + kFFFD + " " + kFFFD},
      {"lone \xED\xA0\x80 surrogate", "lone " + kFFFD + kFFFD + kFFFD + " surrogate", "lone " + kFFFD + kFFFD + kFFFD + " surrogate"},
      {"cut \xE2\x82", "cut " + kFFFD + kFFFD, "cut " + kFFFD + kFFFD},
      {"\xC2\x85 C1 and \xF0\x9F\x98\x80 astral", "\xC2\x85 C1 and \xF0\x9F\x98\x80 astral", "\xC2\x85 C1 and \xF0\x9F\x98\x80 astral"},
      {"overlong \xC0\xBC", "overlong " + kFFFD + kFFFD, "overlong " + kFFFD + kFFFD},
  };
  for (const Case& c : cases) {
    // Starting from "[" shows that the functions append to what the string already holds.
    std::string text = "[", chars = "[";
    text::appendXMLText(text, c.in);
    text::appendXMLChars(chars, c.in);
    EXPECT_EQ(text, "[" + c.text) << c.in;
    EXPECT_EQ(chars, "[" + c.chars) << c.in;
  }
}

// Quotes and, in attributes, the white space that attribute-value
// normalization would turn into spaces.
TEST(XMLText, QuotedAndAttributeForms) {
  std::string quoted, attribute;
  text::appendXMLQuoted(quoted, "a \"b\"\t<c>\n\x01");
  text::appendXMLAttribute(attribute, "a \"b\"\t<c>\n\r\x01");
  EXPECT_EQ(quoted, "a &quot;b&quot;\t&lt;c&gt;\n" + kFFFD);
  EXPECT_EQ(attribute, "a &quot;b&quot;&#9;&lt;c&gt;&#10;&#13;" + kFFFD);
  EXPECT_EQ(text::xmlEscaped("x&\"y\"", true), "x&amp;&quot;y&quot;");
  EXPECT_EQ(text::xmlEscaped("x&\"y\""), "x&amp;\"y\"");
}

}  // namespace

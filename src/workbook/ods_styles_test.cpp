#include "workbook/ods_styles.h"

#include "xml/parser.h"

#include <gtest/gtest.h>

namespace {

struct Ignore : xml::Handler {
  void start(std::string_view, const char**) override {}
  void end(std::string_view) override {}
};

// The literal text of a format code is written with the one XML escaper: a
// control character or a stray byte becomes U+FFFD, so the style stays
// well-formed.
TEST(OdsStyles, LiteralTextIsAlwaysWellFormed) {
  std::string kind;
  const std::string style = workbook::odfDataStyle("0\" <a>&\x01\xff\"", "N1", kind);
  EXPECT_NE(style.find("<number:text> &lt;a&gt;&amp;\xEF\xBF\xBD\xEF\xBF\xBD</number:text>"), std::string::npos)
      << style;
  Ignore handler;
  Status parsed = xml::parse("<r xmlns:number=\"n\" xmlns:style=\"s\" xmlns:fo=\"f\">" + style + "</r>", handler);
  EXPECT_TRUE(parsed) << parsed.error().text();
}

}  // namespace

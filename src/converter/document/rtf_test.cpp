#include "converter/document/rtf.h"

#include "converter/document/markdown_writer.h"
#include "converter/document/rtf_model.h"

#include <gtest/gtest.h>

namespace {

using converter::stripRTF;

TEST(StripRTF, KeepsTheTextOfEveryGroupButDestinations) {
  struct Case {
    std::string rtf, text;
  } cases[] = {
      {R"({\rtf1{\fonttbl{\f0 Arial;}}\f0 Hello \b World\b0\par})", "Hello World"},
      {R"({\rtf1 a {\b bold} c})", "a bold c"},
      // What a word processor writes: tables, styles, info and pictures are skipped.
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red255\\green0\\blue0;}"
       "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret}{\\author Me}}{\\*\\generator Writer}"
       "{\\header {\\pard head\\par}}{\\pict\\pngblip 89504e47}"
       "\n{\\pard\\plain {\\b First} paragraph\\par}\r\n{\\pard Second\\line line\\tab tabbed\\par}}",
       "First paragraph\nSecond\nline\ttabbed"},
      // Raw line breaks are not text; \par, \line, \sect and \page are.
      {"{\\rtf1 one\ntwo\r\nthree\\par four\\sect five}", "onetwothree\nfour\nfive"},
      {"{\\rtf1 a\\\nb}", "a\nb"},  // a backslash before a line break is a paragraph
      // Control symbols.
      {R"({\rtf1 a\~b\-c\{d\}e\\f\_g})", "a\xC2\xA0" "bc{d}e\\f\xE2\x80\x91g"},
      // Hexadecimal escapes in the document's code page.
      {R"({\rtf1\ansi caf\'e9 \'80 \'93q\'94})", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {R"({\rtf1\ansi\ansicpg932 \'82\'a0})", "\xE3\x81\x82"},  // a double-byte code page
      // \uN and its fallback characters (\ucN, 1 by default; an escape counts as one).
      {R"({\rtf1 \u8364?x \uc2\u20013\'3f\'3fy {\uc0\u233 z}\u233??w})", "\xE2\x82\xAC" "x \xE4\xB8\xAD" "y \xC3\xA9z\xC3\xA9w"},
      {R"({\rtf1 \u-4064?})", "\xEF\x80\xA0"},                        // negative values wrap at 65536
      {R"({\rtf1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},           // a surrogate pair
      {R"({\rtf1 \emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})",
       "\xE2\x80\x94\xE2\x80\x93\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2"},
      // Fields keep their result, not their instruction; \bin data is skipped.
      {R"({\rtf1 see {\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt the site}}.})", "see the site."},
      {"{\\rtf1 a\\bin3 {}}b}", "ab"},
      // Tables.
      {R"({\rtf1 \trowd a\cell b\cell\row c\cell d\cell\row})", "a\tb\t\nc\td"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripRTF(c.rtf), c.text) << c.rtf;
}

TEST(StripRTF, SurvivesBrokenDocuments) {
  struct Case {
    std::string rtf, text;
  } cases[] = {
      {"", ""},
      {"plain text, no rtf", "plain text, no rtf"},
      {R"({\rtf1 unclosed {\b group)", "unclosed group"},
      {R"(}}}{\rtf1 extra}}} closing})", "extra closing"},
      {R"({\rtf1 {\fonttbl closed} text)", "text"},
      {R"({\rtf1 text {\fonttbl never closed)", "text"},
      {"{\\rtf1 dangling \\", "dangling"},
      {R"({\rtf1 bad \'zz hex \'4)", "bad zz hex 4"},
      {"{\\rtf1 \\u99999999999999999999 ?x}", "\xEF\xBF\xBD" "x"},
      {"{\\rtf1 \\bin999999999 gone}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(stripRTF(c.rtf), c.text) << c.rtf;
}

TEST(StripRTF, TenMillionDeepNesting) {
  const size_t depth = 10'000'000;
  std::string rtf = "{\\rtf1 ";
  rtf.append(depth, '{');
  rtf += "deep";
  rtf.append(depth, '}');
  rtf += " end}";
  EXPECT_EQ(stripRTF(rtf), "deep end");

  // Deep destinations and deep changes of state stay bounded too.
  std::string skipped = "{\\rtf1 a";
  for (int i = 0; i < 1'000'000; ++i) skipped += "{\\*";
  skipped += "x";
  skipped.append(1'000'000, '}');
  for (int i = 0; i < 1'000'000; ++i) skipped += i % 2 ? "{\\uc1" : "{\\uc2";
  skipped += " b";
  EXPECT_EQ(stripRTF(skipped + "}"), "ab");
}

// The structure of RTF as word processors write it, shown as the Markdown of the model.
TEST(RtfModel, KeepsHeadingsListsTablesEmphasisAndLinks) {
  struct Case {
    std::string rtf, markdown;
  } cases[] = {
      // A style sheet's heading styles; \ls lists with their \listtext markers; nested levels.
      {"{\\rtf1\\ansi{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0 Heading 1;}{\\s2 heading 2;}}"
       "\\pard\\plain\\s1 Title\\par\\pard\\plain\\s2 Part\\par"
       "\\pard\\plain\\ls1\\ilvl0{\\listtext\\pard\\plain \\u8226?\\tab}one\\par"
       "\\pard\\plain\\ls1\\ilvl1{\\listtext\\pard\\plain 1.\\tab}deeper\\par"
       "\\pard\\plain\\ls1\\ilvl0{\\listtext\\pard\\plain \\u8226?\\tab}two\\par"
       "\\pard\\plain after}",
       "# Title\n\n## Part\n\n- one\n  1. deeper\n- two\n\nafter\n"},
      // \outlinelevel, "\bullet\tab" paragraphs with a hanging indent, a table and a HYPERLINK field.
      {"{\\rtf1{\\pard\\outlinelevel0 Top\\par}"
       "{\\pard\\fi-360\\li360 \\bullet\\tab a\\par}{\\pard\\fi-360\\li720 \\bullet\\tab b\\par}"
       "{\\pard\\fi-360\\li360 2.\\tab c\\par}"
       "\\trowd\\cellx100\\cellx200\\pard\\intbl H1\\cell H2\\cell\\row\\trowd\\pard\\intbl x\\cell y\\cell\\row"
       "{\\pard See {\\field{\\*\\fldinst{HYPERLINK \"https://e.org/?a=1\"}}{\\fldrslt{the site}}} now\\par}}",
       "# Top\n\n- a\n  - b\n\n1. c\n\n| H1 | H2 |\n| --- | --- |\n| x | y |\n\nSee [the site](https://e.org/?a=1) now\n"},
      // Emphasis switched on and off; \plain resets it; \line breaks; code-page bytes.
      {"{\\rtf1\\ansi {\\b b}{\\i i\\i0 n}\\strike s\\strike0  caf\\'e9\\line next\\b x\\plain y}",
       "**b***i*n~~s~~ caf\xC3\xA9\\\nnext**x**y\n"},
      // Broken input gives what was read: unbalanced groups, ragged rows, a field without result.
      {"{\\rtf1 {\\b open", "**open**\n"},
      {"{\\rtf1 a\\cell b\\row c\\cell\\row}", "| a | b |\n| --- | --- |\n| c |  |\n"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK}} plain}}}", "plain\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(converter::modelMarkdown(converter::rtfModel(c.rtf)), c.markdown) << c.rtf;
}

// Deep nesting costs no more than the bound of saved states.
TEST(RtfModel, DeepGroupsAreRead) {
  const std::string rtf = "{\\rtf1 " + std::string(100000, '{') + "\\b deep" + std::string(100000, '}') + " end}";
  EXPECT_EQ(converter::modelMarkdown(converter::rtfModel(rtf)), "**deep** end\n");
}

}  // namespace

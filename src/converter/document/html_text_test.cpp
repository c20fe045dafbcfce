/*
 * Checks the exact output of the HTML and Markdown strippers and of the entity lookup. Most tests
 * loop over a table of input and expected text with EXPECT_EQ, which carries on after a failure,
 * and print the input, so one run names each row that broke. Text beyond ASCII is written as UTF-8
 * byte escapes.
 */
#include "converter/document/html_text.h"

#include "converter/document/html_entities.h"
#include "converter/document/markdown_text.h"

#include <gtest/gtest.h>

namespace {

using converter::htmlToMarkdown;
using converter::stripHTMLTags;

// Four <br> put four line feeds between "a" and "b", which collapse to two. "&#150;" is expected
// as an en dash, the reading HTML5 gives that number, and 1114112 is 0x110000, one past the last
// code point, so U+FFFD comes out. The euro literal is split before "5" because a hex escape would
// take that digit in as well.
TEST(StripHTMLTags, TextOfTheDocument) {
  struct Case {
    std::string html, text;
  } cases[] = {
      {"<b>bold</b> and <i class=\"x\">it</i>", "bold and it"},
      // Block elements are never glued; cells are separated by tabs.
      {"<p>One</p><p>Two</p>", "One\nTwo"},
      {"<div>a</div>\n  <div>b</div><h2>c</h2><ul>\n <li>d</li>\n <li>e</li>\n</ul>x<br>y<hr>z", "a\nb\nc\nd\ne\nx\ny\nz"},
      {"<table>\n<tr><th>h1</th><th>h2</th></tr>\n<tr><td></td><td>v</td></tr></table>", "h1\th2\n\tv"},
      {"a<br><br><br><br>b", "a\n\nb"},  // never more than one blank line
      {"a&#10;&#10;\n&#xA; b", "a\n\n b"},
      {"<pre>\n  x\n\n  y</pre>after", "x\n\n  y\nafter"},
      // References are decoded, the content of script and style is dropped.
      {"a &lt; b &amp;&amp; c &gt; d &quot;q&quot; &apos;s&apos;", "a < b && c > d \"q\" 's'"},
      {"caf&eacute; &euro;5 &mdash; &#233;&#xE9;&#X00e9 &#150; &hearts;&thetasym;", "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x94 \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x80\x93 \xE2\x99\xA5\xCF\x91"},
      {"&nbsp;x&nbsp;", "x"},
      {"&nosuch; &amp &#; &#0; &#xD800; &#1114112;", "&nosuch; &amp &#; \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"&lt;b&gt;shown&lt;/b&gt;", "<b>shown</b>"},
      {"x<script type=\"t\">if (a < b) { document.write('<p>') }</script>y<STYLE>p { }</STYLE>z", "xyz"},
      {"x<script>never closed", "x"},
      {"<!-- a > b --> kept", "kept"},
      // A "<" that cannot start a tag is text; an unclosed tag swallows the rest.
      {"a < b and 3<4", "a < b and 3<4"},
      {"keep <b unclosed tag", "keep"},
      {"a > b", "a  b"},
      // Bytes that are not UTF-8 become U+FFFD; trimming is Unicode-aware.
      {"\xff ok \xc3", "\xEF\xBF\xBD ok \xEF\xBF\xBD"},
      {"\xE3\x80\x80 wide space \xE2\x80\x83", "wide space"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripHTMLTags(c.html), c.text) << c.html;
}

// Both </p> and <p> become a line feed here, so two paragraphs end up with a blank line between
// them, where the plain text has none. "<P>" matches no replacement and is just removed.
TEST(HtmlToMarkdown, FixedReplacementsThenTags) {
  struct Case {
    std::string html, md;
  } cases[] = {
      {"<P>Hi</P>", "Hi"},
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"<h1>T</h1><h2>S</h2><h3>U</h3><p><strong>b</strong> <em>i</em><br/>x<br />y<br>z</p>",
       "# T\n## S\n### U\n\n**b** *i*\nx\ny\nz"},
      {"<div><a href=\"u\">link</a></div>", "link"},
      // Markup-like references stay as written; the others are decoded.
      {"a &lt;b&gt; &amp; &#60;c&#x3E; &eacute;&nbsp;&#8212;", "a &lt;b&gt; &amp; &#60;c&#x3E; \xC3\xA9\xC2\xA0\xE2\x80\x94"},
      {"<style>h1{}</style>text", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlToMarkdown(c.html), c.md) << c.html;
}

// Names go in without "&" and ";" and are case-sensitive: "yuml" and "Yuml" are two characters,
// and "NBSP" is unknown, which gives 0.
TEST(HtmlEntities, TheFullHtml4Set) {
  EXPECT_EQ(converter::namedReference("nbsp"), 0xA0u);
  EXPECT_EQ(converter::namedReference("yuml"), 0xFFu);
  EXPECT_EQ(converter::namedReference("Yuml"), 0x178u);
  EXPECT_EQ(converter::namedReference("alefsym"), 0x2135u);
  EXPECT_EQ(converter::namedReference("diams"), 0x2666u);
  EXPECT_EQ(converter::namedReference("NBSP"), 0u);
  // One count covers the 28 sample names, so a miss shows as a lower total and not by name.
  int named = 0;
  for (const char* name : {"quot", "amp", "lt", "gt", "iexcl", "frac34", "szlig", "OElig", "fnof", "Omega", "sigmaf",
                           "piv", "bull", "hellip", "weierp", "crarr", "hArr", "forall", "nabla", "lowast", "there4",
                           "asymp", "nsub", "sdot", "rfloor", "rang", "loz", "spades"}) {
    named += converter::namedReference(name) != 0;
  }
  EXPECT_EQ(named, 28);
}

// Markers inside a word are text, and the accented row shows that letters beyond ASCII count as
// part of a word. "#Tight" keeps its mark for want of a space after it, and list, quote and table
// marks stay.
TEST(StripMarkdown, MarkersGoOnlyWhereTheyOpenOrClose) {
  struct Case {
    std::string md, text;
  } cases[] = {
      {"  ### Heading", "Heading"},
      {"#Tight # and # mid", "Tight # and # mid"},
      {"\t# tab first", "\t# tab first"},
      {"**bold**, _em_, __strong__, *it* and `code`", "bold, em, strong, it and code"},
      {"snake_case_name and 2*3 and a**b**c", "snake_case_name and 2*3 and a**b**c"},
      {"* list item\n- other\n> quote [link](u) | pipe |\r", "* list item\n- other\n> quote [link](u) | pipe |\r"},
      {"2 * 3 = 6 and ``` fence", "2 * 3 = 6 and ``` fence"},
      {"caf\xC3\xA9_cr\xC3\xA8me **\xC3\xA9t\xC3\xA9**", "caf\xC3\xA9_cr\xC3\xA8me \xC3\xA9t\xC3\xA9"},
      {"", ""},
      {"a\n\n## b\n", "a\n\nb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(converter::stripMarkdown(c.md), c.text) << c.md;
}

}  // namespace

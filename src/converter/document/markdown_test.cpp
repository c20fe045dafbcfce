#include "converter/document/markdown.h"

#include <gtest/gtest.h>

namespace {

using converter::renderMarkdown;

TEST(Markdown, RendererSettings) {
  struct Case {
    std::string md, html;
  } cases[] = {
      {"# Title\n\ntext", "<h1>Title</h1>\n<p>text</p>\n"},
      {"#NoSpace", "<p>#NoSpace</p>\n"},
      {"a \"quoted\" 'word' -- en --- em", "<p>a \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98word\xE2\x80\x99 \xE2\x80\x93 en \xE2\x80\x94 em</p>\n"},
      {"snake_case_name and _em_ and **b**", "<p>snake_case_name and <em>em</em> and <strong>b</strong></p>\n"},
      {"~~struck~~ ~single~", "<p><del>struck</del> ~single~</p>\n"},
      {"line\\\nbreak", "<p>line<br />\nbreak</p>\n"},
      {"---", "<hr />\n"},
      {"<div class=\"x\">raw <b>html</b></div>\n\n<span>inline</span> & more",
       "<div class=\"x\">raw <b>html</b></div>\n<p><span>inline</span> &amp; more</p>\n"},
      {"see https://example.com and www.example.org", "<p>see <a href=\"https://example.com\">https://example.com</a> and <a href=\"http://www.example.org\">www.example.org</a></p>\n"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n"},
      {"- [x] done\n- [ ] open", "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n<li><input type=\"checkbox\" disabled=\"\" /> open</li>\n</ul>\n"},
      {"```c\nint x;\n```", "<pre><code class=\"language-c\">int x;\n</code></pre>\n"},
      {"bad \xff byte", "<p>bad \xEF\xBF\xBD byte</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderMarkdown(c.md), c.html) << c.md;
}

TEST(Markdown, HeadingIdentifiers) {
  struct Case {
    std::string md, html;
  } cases[] = {
      {"## Title {#id}", "<h2 id=\"id\">Title</h2>\n"},
      {"# A *b* {#sec-1.2_x:y}", "<h1 id=\"sec-1.2_x:y\">A <em>b</em></h1>\n"},
      {"Setext {#s}\n===", "<h1 id=\"s\">Setext</h1>\n"},
      {"## Not{#id}", "<h2>Not{#id}</h2>\n"},
      {"## Bad {#a b}", "<h2>Bad {#a b}</h2>\n"},
      {"## Empty {#}", "<h2>Empty {#}</h2>\n"},
      {"text {#id}", "<p>text {#id}</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderMarkdown(c.md), c.html) << c.md;
}

TEST(Markdown, DefinitionLists) {
  struct Case {
    std::string md, html;
  } cases[] = {
      {"Term\n: Definition", "<dl>\n<dt>Term</dt>\n<dd>Definition</dd>\n</dl>\n"},
      {"Apple\n: A *fruit*\n: A company\ncontinued\nPear\n: Another",
       "<dl>\n<dt>Apple</dt>\n<dd>A <em>fruit</em></dd>\n<dd>A company\ncontinued</dd>\n<dt>Pear</dt>\n<dd>Another</dd>\n</dl>\n"},
      {"One\n: 1\n\nTwo\n: 2", "<dl>\n<dt>One</dt>\n<dd>1</dd>\n<dt>Two</dt>\n<dd>2</dd>\n</dl>\n"},
      {"Not a term\n:no space", "<p>Not a term\n:no space</p>\n"},
      {": alone", "<p>: alone</p>\n"},
      {"- item\n  : def", "<ul>\n<li>\n<dl>\n<dt>item</dt>\n<dd>def</dd>\n</dl>\n</li>\n</ul>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderMarkdown(c.md), c.html) << c.md;
}

TEST(Markdown, Fractions) {
  struct Case {
    std::string md, html;
  } cases[] = {
      {"1/2 cup, 1/4 and 3/4.", "<p>\xC2\xBD cup, \xC2\xBC and \xC2\xBE.</p>\n"},
      {"(1/2)", "<p>(\xC2\xBD)</p>\n"},
      {"11/2 1/23 1/2/3 a1/2 1/2b 2/3 1/3", "<p>11/2 1/23 1/2/3 a1/2 1/2b 2/3 1/3</p>\n"},
      {"`1/2` *1/2*", "<p><code>1/2</code> <em>\xC2\xBD</em></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderMarkdown(c.md), c.html) << c.md;
}

}  // namespace

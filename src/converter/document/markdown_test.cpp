/*
 * Checks the exact HTML of the Markdown renderer, byte for byte, and the limits around it. Tables
 * of input and expected output cover the parser settings and the added syntax. The later tests
 * compare renders with each other: many threads against one, and pieces against the whole text.
 * The last test checks which tables are refused for their width.
 */
#include "converter/document/markdown.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using converter::renderMarkdown;

// Each case pins one setting: a heading mark needs a space, quotes and dashes become typographic,
// one tilde strikes nothing, and raw HTML passes through unchanged. A byte that is not valid UTF-8
// comes out as U+FFFD.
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

// The identifier is taken only at the end of a heading, after a space, and without spaces inside.
// Where it does not qualify, as in "{#}" or "Not{#id}", the braces stay as text, and in a
// paragraph they mean nothing.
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

// A line without a colon after a definition continues it, unless a definition follows that line:
// "continued" stays in the <dd>, while "Pear" becomes a new term. Lists parted by a blank line
// join into one <dl>. A colon without a space after it, or without a term before it, stays text.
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

// A digit, letter or slash beside the fraction keeps it as written, so 11/2 and 1/2/3 stay, while
// brackets, commas and full stops do not matter. Code spans are left alone, and 2/3 and 1/3 are
// not among the fractions replaced.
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

// One table line with its line feed: tableRow(2, "h") gives "|h|h|\n", and with "-" as the cell it
// serves as the delimiter row.
std::string tableRow(size_t cells, std::string_view cell) {
  std::string row = "|";
  for (size_t i = 0; i < cells; ++i) row.append(cell).append("|");
  return row + "\n";
}



// Texts rendered on many threads at once come out as each does alone
// (cmark-gfm's extensions keep their characters in one table of the whole
// process while a text's inlines are read).
TEST(Markdown, RendersAlikeOnManyThreads) {
  const std::string md = "see https://example.com, www.example.org and ~~gone~~ text\n\n| a |\n|---|\n| ftp://x.org |\n";
  // Rendered before any thread starts, so the expected text comes from a run without rivals.
  const std::string want = renderMarkdown(md);
  // Mismatches are counted in an atomic and checked once after the joins, so 2400 renders give one
  // result instead of a flood of failures.
  std::atomic<int> differ{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        if (renderMarkdown(md) != want) ++differ;
      }
    });
  }
  // The threads hold references to the locals above, so all must end before the test returns.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differ.load(), 0);
}

// The HTML of a text rendered in pieces, or of the whole text where the
// pieces give up; `cut` says which.
std::string inPieces(std::string_view md, size_t pieceSize, bool* cut) {
  std::string html;
  auto done = converter::renderMarkdownInPieces(md, pieceSize, [&](std::string_view piece) -> Status {
    html += piece;
    return {};
  });
  EXPECT_TRUE(done) << md;
  *cut = done && *done;
  // Where the pieces gave up, `html` may already hold some of them, so it is thrown away and not
  // completed.
  return *cut ? html : renderMarkdown(md);
}

// A long text rendered in pieces cut before headings gives the bytes of the
// whole text rendered at once; a cut inside a block that blank lines do not
// end (a fenced code block, an HTML comment or script), or a text with a
// link reference definition, is not trusted, and the whole text is rendered.
TEST(Markdown, PiecesRenderLikeTheWholeText) {
  std::string sections;
  // Every section starts with a heading, where a cut may fall, and holds blocks that span blank
  // lines, such as the list item with "more". Doubled braces are fmt's escape, so section 3 starts
  // with "## Section 3 {#s3}".
  for (int i = 0; i < 30; ++i) {
    sections += fmt::format("## Section {0} {{#s{0}}}\n\ntext \"{0}\" -- *em* 1/2\n\n- a\n- b\n\n  more\n\n> quote\n\n"
                            "Term {0}\n: definition\n\n| a | b |\n|---|---|\n| {0} | x |\n\n", i);
  }
  // The false cases have a "#" line inside a fence, comment or script, or a definition that a link
  // in an earlier piece needs. The <div> case holds because a blank line ends that kind of HTML
  // block.
  struct Case {
    std::string md;
    bool cut;  // whether the pieces hold when every heading that may be is a cut
  } cases[] = {
      {sections, true},
      {"# A\n\n- item\n\n  ```\n  code\n\n# B\n\n- x\n\n# C\n\ntext\n", true},
      {"# A\n\n```sh\nls\n\n# a comment\n\nmore\n```\n\n# B\n\ntext\n\n# C\n\nend\n", false},
      {"# A\n\n~~~~\nx\n\n# in code\n~~~\n\n# still code\n~~~~\n\n# B\n\nend\n", false},
      {"# A\n\n<!-- a comment\n\n# inside\n\n-->\n\n# B\n\ntext\n\n# C\n", false},
      {"# A\n\n<script>\nlet a;\n\n# not a heading\n</script>\n\n# B\n\n# C\n\nx\n", false},
      {"# A\n\n<div>\nblock\n\n# B\n\n</div>\n\n# C\n\nx\n", true},
      {"# A\n\n[link][ref]\n\n# B\n\n# C\n\n[ref]: http://example.com\n", false},
      {"# A\n\n> quote\n\n# B\n\n    indented\n\n# C\n\n* list\n\n# D\n\nend", true},
      {"# A\r\n\r\ntext\r\n  \r\n# B\r\n\r\nx\r\n\r\n# C\r\n", true},
  };
  for (const Case& c : cases) {
    const std::string whole = renderMarkdown(c.md);
    // The HTML must be equal at every size, whichever way it was made.
    for (size_t piece : {1, 2, 5, 16, 64}) {
      bool cut = false;
      EXPECT_EQ(inPieces(c.md, piece, &cut), whole) << c.md << " / " << piece;
      // Only size 1 makes every possible heading a cut. With larger pieces the troublesome heading
      // may not be cut at, so the flag is not fixed there.
      if (piece == 1) EXPECT_EQ(cut, c.cut) << c.md;
    }
  }
}

// A table of 1000 columns renders; a wider header, delimiter row or body row
// is refused before cmark-gfm spends quadratic time on it. Pipes outside
// tables and escaped pipes count nothing.
TEST(Markdown, TablesWiderThan1000ColumnsAreRefused) {
  const std::string refused = "Markdown table wider than 1000 columns";
  // The case without outer pipes has a two-column delimiter row under a far wider header and is
  // refused all the same: the header's own width is enough. The wide lines that pass stand apart
  // from a table, after a blank line.
  struct Case {
    const char* name;
    std::string md;
    bool ok;
  } cases[] = {
      {"1000 columns", tableRow(1000, "h") + tableRow(1000, "-") + tableRow(1000, "x"), true},
      {"1001 columns", tableRow(1001, "h") + tableRow(1001, "-") + tableRow(1, "x"), false},
      {"12000 over 50 short rows", tableRow(12000, "h") + tableRow(12000, "---") + [] {
         // Short rows are filled up to the header's width by GFM, so these fifty lines of one cell
         // would still cost 12000 cells each.
         std::string rows;
         for (int i = 0; i < 50; ++i) rows += "| x |\n";
         return rows;
       }(),
       false},
      {"a narrow table with a wide row", tableRow(2, "h") + tableRow(2, "-") + tableRow(5000, "x"), false},
      {"in a block quote", std::string("> ") + tableRow(1001, "h") + "> " + tableRow(1001, ":-:"), false},
      {"without outer pipes", std::string("a") + std::string(1001, '|') + "\n---|---\n", false},
      {"pipes in a paragraph", std::string("text ") + std::string(5000, '|') + "\n\n" + tableRow(3, "h") + tableRow(3, "-"), true},
      {"escaped pipes", std::string("|") + [] {
         std::string h;
         // An escaped pipe does not part cells, so this header has 2000 pipes in its first cell
         // and just two columns.
         for (int i = 0; i < 2000; ++i) h += "a\\|";
         return h;
       }() + "|b|\n|---|---|\n",
       true},
      {"a wide row after the table ended", tableRow(2, "h") + tableRow(2, "-") + "\n" + tableRow(5000, "x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = converter::checkMarkdownTables(c.md);
    // The error is read only on failure, here and in the check below.
    EXPECT_EQ(bool(s), c.ok) << (s ? "" : s.error().text());
    if (!s) {
      EXPECT_EQ(s.error().text(), refused);
    }
  }
  std::string html = renderMarkdown(cases[0].md);
  size_t th = 0;
  // Moving on by one after each hit keeps find() from returning the same place again. "<thead>" is
  // not counted, as its fourth character differs.
  for (size_t at = 0; (at = html.find("<th>", at)) != std::string::npos; ++at) ++th;
  EXPECT_EQ(th, 1000u);
}

}  // namespace

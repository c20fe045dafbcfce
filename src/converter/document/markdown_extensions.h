// Our own Markdown syntax, added to cmark-gfm as syntax extensions:
//   heading identifiers  "## Title {#id}"         -> <h2 id="id">Title</h2>
//   definition lists     "Term\n: Definition"     -> <dl><dt>Term</dt><dd>Definition</dd></dl>
//   fractions            1/2, 1/4, 3/4 alone      -> ½, ¼, ¾
// Each works on the parsed tree, so the core grammar is untouched.
#pragma once

struct cmark_parser;

namespace converter {

// Attaches the three extensions to the parser. Safe from any thread.
void attachOwnMarkdownExtensions(cmark_parser* parser);

}  // namespace converter

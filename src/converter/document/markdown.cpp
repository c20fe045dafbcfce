#include "converter/document/markdown.h"

#include "converter/document/markdown_extensions.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <mutex>

namespace converter {

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_SMART | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_VALIDATE_UTF8;
constexpr const char* kGfmExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

void walkMarkdownTree(std::string_view markdown, const std::function<void(cmark_node* root)>& walk) {
  registerOnce();
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : kGfmExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  attachOwnMarkdownExtensions(parser);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  walk(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
}

std::string renderMarkdown(std::string_view markdown) {
  registerOnce();
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : kGfmExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  attachOwnMarkdownExtensions(parser);
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, kOptions, cmark_parser_get_syntax_extensions(parser));
  std::string out = html ? html : "";
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

}  // namespace converter

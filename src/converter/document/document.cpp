#include "converter/document/document.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/document/docx.h"
#include "converter/document/docx_model.h"
#include "converter/document/docx_writer.h"
#include "converter/document/epub.h"
#include "converter/document/epub_writer.h"
#include "converter/document/html_model.h"
#include "converter/document/html_text.h"
#include "converter/document/markdown.h"
#include "converter/document/markdown_model.h"
#include "converter/document/markdown_text.h"
#include "converter/document/pdf_text.h"
#include "converter/document/pptx.h"
#include "converter/document/pptx_writer.h"
#include "converter/document/rtf.h"
#include "converter/document/text_decoding.h"
#include "converter/document/text_model.h"
#include "converter/document/text_pdf.h"
#include "converter/document/typeset_pdf.h"

namespace converter {

namespace {

Error refusal(std::string_view source, const std::string& target) {
  return kindError(ErrorKind::kUnsupported, "unsupported target for {}: {}", source, target);
}

bool isModelTarget(const std::string& target) { return target == "docx" || target == "epub" || target == "pptx"; }

// Writes the model to one of the model targets (REQUIRES: isModelTarget).
Status writeModel(const DocumentModel& doc, std::string_view name, const std::string& output, const std::string& target) {
  const std::string title = documentTitle(doc, name);
  if (target == "docx") return writeDocx(doc, title, output);
  if (target == "epub") return writeEpub(doc, title, output);
  return writePptx(doc, title, output);
}

Status writeModel(Expected<DocumentModel> doc, std::string_view name, const std::string& output, const std::string& target) {
  if (!doc) return std::move(doc).error();
  return writeModel(*doc, name, output, target);
}

// A document with structure to PDF, laid out by the typeset writer.
Status writePDF(Expected<DocumentModel> doc, std::string_view name, const std::string& output,
                PageShape shape = PageShape::Portrait) {
  if (!doc) return std::move(doc).error();
  return writeTypesetPDF(*doc, documentTitle(*doc, name), output, shape);
}

// Slides as the text of a presentation gives them (a blank line between
// slides, a line per paragraph): one page each, the first line its title.
DocumentModel slidesModel(std::string_view text) {
  DocumentModel doc;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view slide = text.substr(start, end - start);
    bool first = true;
    for (size_t at = 0; at < slide.size();) {
      size_t nl = slide.find('\n', at);
      if (nl == std::string_view::npos) nl = slide.size();
      if (nl > at) {
        if (first && !doc.blocks.empty()) doc.blocks.push_back({.kind = BlockKind::PageBreak});
        Block block{.kind = first ? BlockKind::Heading : BlockKind::Paragraph, .level = first ? 1 : 0};
        block.runs.push_back(Run{.text = std::string(slide.substr(at, nl - at))});
        doc.blocks.push_back(std::move(block));
        first = false;
      }
      at = nl + 1;
    }
    start = end + 2;
  }
  return doc;
}

// The targets of sources whose working text is plain: rtf, docx and pdf.
Status writeWorkingText(std::string_view source, const std::string& text, const std::string& output,
                        const std::string& target, bool pdf) {
  if (target == "txt" || target == "md") return files::writeWholeFile(output, text);
  if (target == "html") return files::writeWholeFile(output, preformattedPage(text));
  if (target == "pdf" && pdf) return textToPDF(text, output);
  return refusal(source, target);
}

// The input's file name without folder and extension.
std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string preformattedPage(std::string_view text) {
  std::string page = "<html><body><pre>";
  appendEscapedHTML(page, text);
  page += "</pre></body></html>";
  return page;
}

Status convertFromTxt(std::string_view content, const std::string& output, const std::string& target, std::string_view name) {
  if (target == "md") return files::writeWholeFile(output, content);
  if (target == "html") return files::writeWholeFile(output, preformattedPage(content));
  // Text the plain writer's encoding holds exactly keeps that writer; any other is typeset.
  if (target == "pdf") return fitsWinAnsi(content) ? textToPDF(content, output) : writeTypesetTextPDF(content, name, output);
  if (isModelTarget(target)) return writeModel(textModel(content, TextLayout::kBlankLineParagraphs), name, output, target);
  return refusal("txt", target);
}

Status convertFromMarkdown(std::string_view content, const std::string& output, const std::string& target, std::string_view name) {
  if (target == "txt") return files::writeWholeFile(output, stripMarkdown(content));
  if (target == "html" || target == "pdf") QV_TRY(checkMarkdownTables(content));
  if (target == "html") return files::writeWholeFile(output, "<html><body>" + renderMarkdown(content) + "</body></html>");
  if (target == "pdf") return writePDF(markdownModel(content), name, output);
  if (isModelTarget(target)) return writeModel(markdownModel(content), name, output, target);
  return refusal("md", target);
}

Status convertFromHTML(std::string_view content, const std::string& output, const std::string& target, std::string_view name) {
  if (target == "txt") return files::writeWholeFile(output, stripHTMLTags(content));
  if (target == "md") return files::writeWholeFile(output, htmlToMarkdown(content));
  if (target == "pdf") return writePDF(htmlModel(content), name, output);
  if (isModelTarget(target)) return writeModel(htmlModel(content), name, output, target);
  return refusal("html", target);
}

Status convertFromRTF(std::string_view content, const std::string& output, const std::string& target, std::string_view name) {
  const std::string text = stripRTF(content);
  if (target == "pdf") return writePDF(textModel(text, TextLayout::kLineParagraphs), name, output);
  if (target == "docx") return writeModel(textModel(text, TextLayout::kLineParagraphs), name, output, target);
  return writeWorkingText("rtf", text, output, target, false);
}

Status convertDocx(const std::string& input, const std::string& output, const std::string& target) {
  auto archive = zip::Archive::open(input);
  if (!archive) return wrapError("extracting DOCX text", wrapError("opening docx", std::move(archive).error()));
  if (target == "epub" || target == "pdf") {
    auto doc = docxModel(*archive);
    if (!doc) return wrapError("extracting DOCX text", std::move(doc).error());
    if (target == "pdf") return writePDF(std::move(doc), baseName(input), output);
    return writeModel(*doc, baseName(input), output, target);
  }
  auto text = docxArchiveText(*archive);
  if (!text) return wrapError("extracting DOCX text", std::move(text).error());
  return writeWorkingText("docx", *text, output, target, true);
}

Status convertPdf(const std::string& input, const std::string& output, const std::string& target) {
  auto text = extractPDFText(input);
  if (!text) return wrapError("extracting PDF text", std::move(text).error());
  if (target == "docx" || target == "epub") {
    return writeModel(textModel(*text, TextLayout::kJoinedLines), baseName(input), output, target);
  }
  return writeWorkingText("pdf", *text, output, target, false);
}

// The txt text of an EPUB or PPTX source serves txt, md as it is (EPUB: the
// Markdown of its chapters) and html as the preformatted page; pdf is laid
// out from the chapters' Markdown, or one landscape page per slide.
Status convertEpub(const std::string& input, const std::string& output, const std::string& target) {
  if (target != "txt" && target != "md" && target != "html" && target != "pdf") return refusal("epub", target);
  // For pdf, the chapters' Markdown keeps their headings, lists and tables for the layout.
  auto book = readEpub(input, target == "md" || target == "pdf" ? EpubText::kMarkdown : EpubText::kPlain);
  if (!book) return wrapError("reading EPUB", std::move(book).error());
  if (target == "html") return files::writeWholeFile(output, preformattedPage(*book));
  if (target == "pdf") return writePDF(markdownModel(*book), baseName(input), output);
  return files::writeWholeFile(output, *book);
}

Status convertPptx(const std::string& input, const std::string& output, const std::string& target) {
  if (target != "txt" && target != "md" && target != "html" && target != "pdf") return refusal("pptx", target);
  auto text = extractPptxText(input);
  if (!text) return wrapError("reading PPTX", std::move(text).error());
  if (target == "html") return files::writeWholeFile(output, preformattedPage(*text));
  if (target == "pdf") return writePDF(slidesModel(*text), baseName(input), output, PageShape::Landscape);
  return files::writeWholeFile(output, *text);
}

Status convertDocument(const Conversion& job) {
  const std::string &input = job.input, &output = job.output, &ext = job.ext, &target = job.target;

  // Every source is read whole first, so an unreadable one fails alike
  // ("reading document: ..."); DOCX and PDF are then opened again by path,
  // by the zip reader and by pdftotext, which work on files.
  auto content = files::readWholeFile(input);
  if (!content) return wrapError("reading document", std::move(content).error());
  const std::string name = baseName(input);
  if (ext == "txt") return convertFromTxt(decodeText(*content), output, target, name);
  if (ext == "md") return convertFromMarkdown(decodeText(*content), output, target, name);
  if (ext == "html" || ext == "htm") return convertFromHTML(decodeHTML(*content), output, target, name);
  if (ext == "rtf") return convertFromRTF(*content, output, target, name);
  if (ext == "docx") return convertDocx(input, output, target);
  if (ext == "pdf") return convertPdf(input, output, target);
  if (ext == "epub") return convertEpub(input, output, target);
  if (ext == "pptx") return convertPptx(input, output, target);
  return kindError(ErrorKind::kUnsupported, "unsupported document source: {}", ext);
}

}  // namespace converter

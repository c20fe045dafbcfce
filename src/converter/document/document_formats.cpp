/*
 * Pairs each source format with a reader and a writer for every target it converts to, and keeps
 * the pairs in constant tables. A caller finds the source's row with documentFormatByName and the
 * target's route with documentRoute; the route's reader turns the source into a DocumentContent,
 * and its writer turns that into the output file. The two meet only in their DocumentForm, and a
 * check at compile time refuses a route whose forms differ. The one state that changes at run time
 * is the page renderer, which has to be set before a PDF can go to a picture target.
 */
#include "converter/document/document_formats.h"

#include "base/files.h"
#include "base/output_file.h"
#include "base/html.h"
#include "converter/document/docx.h"
#include "converter/document/docx_model.h"
#include "converter/document/docx_writer.h"
#include "converter/document/epub.h"
#include "converter/document/epub_writer.h"
#include "converter/document/html_model.h"
#include "converter/document/html_writer.h"
#include "converter/document/markdown.h"
#include "converter/document/markdown_model.h"
#include "converter/document/markdown_text.h"
#include "converter/document/markdown_writer.h"
#include "converter/document/pdf_assembly.h"
#include "converter/document/pdf_layout.h"
#include "converter/document/pdf_text.h"
#include "converter/document/pptx.h"
#include "converter/document/pptx_writer.h"
#include "converter/document/rtf.h"
#include "converter/document/rtf_model.h"
#include "converter/document/text_decoding.h"
#include "converter/document/text_model.h"
#include "converter/document/text_pdf.h"
#include "converter/document/text_writer.h"
#include "converter/document/typeset_pdf.h"
#include "converter/document/xhtml_body.h"
#include "converter/document/document.h"

#include <fmt/format.h>

#include <atomic>

namespace converter {

namespace {

using Content = DocumentContent;
using Source = DocumentSource;
using Form = DocumentForm;

// A text step's result as text content.
Expected<Content> textContent(Expected<std::string> text) {
  // The error goes on unchanged, so a reader that wants to name its step must wrap the error
  // before it gets here.
  if (!text) return std::move(text).error();
  return Content{.text = std::move(*text)};
}

// The model counterpart of textContent; `text` stays empty, so a writer of the model form must not
// read it.
Expected<Content> modelContent(Expected<DocumentModel> model) {
  if (!model) return std::move(model).error();
  return Content{.model = std::move(*model)};
}

// ---- Readers

Expected<Content> txtText(const Source& s) { return textContent(decodeText(s.bytes)); }
Expected<Content> txtModel(const Source& s) {
  return modelContent(textModel(decodeText(s.bytes), TextLayout::kBlankLineParagraphs));
}
// Does the same as txtText. Only the form given to it in kMdText marks the result as Markdown,
// which keeps it away from the plain text writers.
Expected<Content> mdText(const Source& s) { return textContent(decodeText(s.bytes)); }
Expected<Content> mdModel(const Source& s) { return modelContent(markdownModel(decodeText(s.bytes))); }
Expected<Content> htmlModelOf(const Source& s) { return modelContent(htmlModel(decodeHTML(s.bytes))); }
// The text leaves the pictures out; they are counted for the warning.
Expected<Content> rtfText(const Source& s) {
  Content c{.text = stripRTF(s.bytes)};
  // The one text reader that fills something in `model`: the count alone, with no blocks. The text
  // itself is complete in `text`.
  c.model.images = countRTFPictures(s.bytes);
  return c;
}
// The bytes go to rtfModel as they stand, with no decoding step before it, and this reader reports
// no error of its own.
Expected<Content> rtfStructure(const Source& s) { return Content{.model = rtfModel(s.bytes)}; }

// DOCX and PDF are opened again by path, by the zip reader and by pdftotext, which work on files.
Expected<Content> docxText(const Source& s) {
  auto archive = zip::Archive::open(s.path);
  // Wrapped from the inside out, so the cause is first marked as a failure to open and then as one
  // of extracting.
  if (!archive) return wrapError("extracting DOCX text", wrapError("opening docx", std::move(archive).error()));
  auto text = docxArchiveText(*archive);
  if (!text) return wrapError("extracting DOCX text", std::move(text).error());
  return textContent(std::move(*text));
}
Expected<Content> docxModelOf(const Source& s) {
  auto archive = zip::Archive::open(s.path);
  // Uses the same wording as docxText, so an unreadable file gives one message whichever form was
  // asked for.
  if (!archive) return wrapError("extracting DOCX text", wrapError("opening docx", std::move(archive).error()));
  auto doc = docxModel(*archive);
  if (!doc) return wrapError("extracting DOCX text", std::move(doc).error());
  return modelContent(std::move(doc));
}

Expected<std::string> pdfTextOf(const Source& s) {
  auto text = extractPDFText(s.path);
  if (!text) return wrapError("extracting PDF text", std::move(text).error());
  return text;
}
Expected<Content> pdfText(const Source& s) { return textContent(pdfTextOf(s)); }
// Paragraphs and tables from where pdftotext finds the words.
Expected<DocumentModel> pdfLayoutOf(const Source& s, PdfLines lines) {
  // Two steps can fail here, running the tool and parsing what it printed, and both report under
  // the same prefix as plain text extraction.
  auto boxes = extractPDFWordBoxes(s.path);
  if (!boxes) return wrapError("extracting PDF text", std::move(boxes).error());
  auto pages = parseWordBoxes(*boxes);
  if (!pages) return wrapError("extracting PDF text", std::move(pages).error());
  DocumentModel model = pdfLayoutModel(*pages, lines);
  // The text holds none of the pictures; their count is a word, never a failure.
  if (Expected<size_t> images = countPDFImages(s.path)) model.imagesLost = *images;
  return model;
}
// Joined lines feed the Markdown, HTML, DOCX and EPUB routes; the next reader keeps the lines and
// serves the txt route alone.
Expected<Content> pdfModel(const Source& s) { return modelContent(pdfLayoutOf(s, PdfLines::kJoined)); }
Expected<Content> pdfLines(const Source& s) { return modelContent(pdfLayoutOf(s, PdfLines::kKept)); }

// Works from the path and leaves `bytes` unused, as pptxModel does.
Expected<Content> epubModel(const Source& s) {
  auto book = readEpubModel(s.path);
  if (!book) return wrapError("reading EPUB", std::move(book).error());
  return modelContent(std::move(book));
}

Expected<Content> pptxModel(const Source& s) {
  auto deck = readPptxModel(s.path);
  if (!deck) return wrapError("reading PPTX", std::move(deck).error());
  return modelContent(std::move(deck));
}

// The form must name the field the function really fills. The compile-time check compares these
// labels only and cannot see into the function, so a wrong label would hand the writer an empty
// field.
constexpr DocumentReader kTxtText{Form::kText, txtText}, kTxtModel{Form::kModel, txtModel};
constexpr DocumentReader kMdText{Form::kMarkdown, mdText}, kMdModel{Form::kModel, mdModel};
constexpr DocumentReader kHtmlModel{Form::kModel, htmlModelOf};
constexpr DocumentReader kRtfText{Form::kText, rtfText}, kRtfModel{Form::kModel, rtfStructure};
// kDocxText, like kPdfText below, stands in no route. Both are used in kFormats as the reader that
// runs before a target is refused.
constexpr DocumentReader kDocxText{Form::kText, docxText}, kDocxModel{Form::kModel, docxModelOf};
constexpr DocumentReader kPdfText{Form::kText, pdfText}, kPdfModel{Form::kModel, pdfModel},
    kPdfLines{Form::kModel, pdfLines};
// Copies the bytes, because the content owns its text while the source only views it. The writers
// of the bytes form find the whole PDF in `text`.
Expected<Content> bytesAsTheyStand(const Source& s) { return Content{.text = std::string(s.bytes)}; }

constexpr DocumentReader kEpubModel{Form::kModel, epubModel};
constexpr DocumentReader kPdfBytes{Form::kBytes, bytesAsTheyStand};
constexpr DocumentReader kPptxModel{Form::kModel, pptxModel};

// ---- Writers

Status writeText(const Content& c, std::string_view, const Conversion& job) {
  return files::writeWholeFile(job.output, c.text);
}
Status writePreformatted(const Content& c, std::string_view, const Conversion& job) {
  return files::writeWholeFile(job.output, preformattedPage(c.text));
}
Status writeMarkdownAsText(const Content& c, std::string_view, const Conversion& job) {
  return files::writeWholeFile(job.output, stripMarkdown(c.text));
}
// A long text is rendered and written a few pieces at a time.
constexpr size_t kMarkdownPiece = 64 << 10;

Status writeMarkdownPage(const Content& c, std::string_view, const Conversion& job) {
  // Runs before the output file is created, so a text refused here leaves nothing half written.
  QV_TRY(checkMarkdownTables(c.text));
  {
    // The inner block ends this file's life before the fallback below writes to the same path.
    // Without it two writers would hold one output at once.
    auto file = files::OutputFile::create(job.output, 0644);
    if (!file) return std::move(file).error();
    QV_TRY(file->write(kPageHead));
    // Three outcomes: an error ends the conversion, true means that all pieces were written, and
    // false means that the text cannot be rendered piece by piece. After false the file is not
    // committed and the text is rendered whole below, inside the same opening and closing.
    Expected<bool> rendered = renderMarkdownInPieces(c.text, kMarkdownPiece, [&](std::string_view html) { return file->write(html); });
    if (!rendered) return std::move(rendered).error();
    if (*rendered) {
      QV_TRY(file->write("</body></html>"));
      return file->commit();
    }
  }
  return files::writeWholeFile(job.output, std::string(kPageHead) + renderMarkdown(c.text) + "</body></html>");
}
Status writeModelText(const Content& c, std::string_view, const Conversion& job) {
  return files::writeWholeFile(job.output, modelText(c.model));
}
Status writeModelMarkdown(const Content& c, std::string_view, const Conversion& job) {
  return files::writeWholeFile(job.output, modelMarkdown(c.model));
}
// Says how many links lose their target in the page.
void warnOfLinks(const DocumentModel& doc, const Conversion& job) {
  // Silent at zero. Both callers warn before they write, so the warning is heard even if writing
  // then fails.
  if (const size_t n = linksNotKept(doc)) job.warn(fmt::format("link targets dropped: {} not to http, https or mailto", n));
}

Status writeModelHTML(const Content& c, std::string_view name, const Conversion& job) {
  warnOfLinks(c.model, job);
  // The document's own title comes first and the input's name is the fallback; the PDF, DOCX, EPUB
  // and PPTX writers of the model get their title the same way.
  return files::writeWholeFile(job.output, modelHTML(c.model, documentTitle(c.model, name)));
}
// Text the plain writer's encoding holds exactly keeps that writer; any other is typeset.
Status writeTextPDF(const Content& c, std::string_view name, const Conversion& job) {
  return fitsWinAnsi(c.text) ? textToPDF(c.text, job.output) : writeTypesetTextPDF(c.text, name, job.output);
}
Status writeModelPDF(const Content& c, std::string_view name, const Conversion& job) {
  return writeTypesetPDF(c.model, documentTitle(c.model, name), job.output);
}
Status writeSlidesPDF(const Content& c, std::string_view name, const Conversion& job) {
  return writeTypesetPDF(c.model, documentTitle(c.model, name), job.output, PageShape::Landscape);
}
Status writeModelDocx(const Content& c, std::string_view name, const Conversion& job) {
  return writeDocx(c.model, documentTitle(c.model, name), job.output);
}
Status writeModelEpub(const Content& c, std::string_view name, const Conversion& job) {
  warnOfLinks(c.model, job);
  return writeEpub(c.model, documentTitle(c.model, name), job.output);
}
Status writeModelPptx(const Content& c, std::string_view name, const Conversion& job) {
  size_t tables = 0;
  // Adds 1 for each table block and 0 for any other, so a document with one table among its blocks
  // warns with a count of 1.
  for (const Block& b : c.model.blocks) tables += b.kind == BlockKind::Table;
  if (tables > 0) job.warn(fmt::format("tables written as lines of tab-separated cells: {} (the slides hold no tables)", tables));
  return writePptx(c.model, documentTitle(c.model, name), job.output);
}

// Null until setPageRenderer is called. Atomic, so that setting it and converting may happen on
// different threads.
std::atomic<PageRenderer> pageRenderer{nullptr};

Status writePages(const Content& c, std::string_view, const Conversion& job) {
  // Loaded once, so the pointer that is tested is the one that is called even if another thread
  // replaces it in between.
  const PageRenderer render = pageRenderer.load();
  // Without a renderer the user sees a refusal such as "unsupported target for pdf: png" rather
  // than a call through null.
  if (!render) return kindError(ErrorKind::kUnsupported, "unsupported target for pdf: {}", job.target);
  // `text` holds the PDF's bytes here, since the picture writers take the bytes form.
  return render(c.text, job);
}

// Pages of a PDF copied, not drawn, into a new one (--pages: those only).
Status writePageCopies(const Content&, std::string_view, const Conversion& job) {
  // A join of one part: no picture, so the path is taken as a PDF. The content is ignored because
  // joinPDFs works from the path. With a single part its index says nothing, so the warning drops
  // it and no place for a failed index is passed.
  const PDFPart parts[] = {PDFPart{job.input, std::nullopt}};
  return joinPDFs(parts, {}, job.output, job.settings.pages, [&](size_t, std::string text) { job.warn(std::move(text)); },
                  nullptr);
}

// Every writer builds its file in memory: each needs the whole document.
constexpr DocumentWriter kTxtAsIs{"txt", Form::kText, writeText, Needs::kWhole, {}};
constexpr DocumentWriter kPreformatted{"html", Form::kText, writePreformatted, Needs::kWhole, {}};
constexpr DocumentWriter kTextPDF{"pdf", Form::kText, writeTextPDF, Needs::kWhole, {}};
constexpr DocumentWriter kStrippedMarkdown{"txt", Form::kMarkdown, writeMarkdownAsText, Needs::kWhole, {}};
constexpr DocumentWriter kMarkdownPage{"html", Form::kMarkdown, writeMarkdownPage, Needs::kWhole, {}};
constexpr DocumentWriter kModelTxt{"txt", Form::kModel, writeModelText, Needs::kWhole, {}};
constexpr DocumentWriter kModelMd{"md", Form::kModel, writeModelMarkdown, Needs::kWhole, {}};
// For targets that show all the pictures of a model. The typeset PDFs count with picturesTypeset
// instead.
size_t everyPicture(const DocumentModel& doc) { return doc.pictures.size(); }

constexpr DocumentWriter kModelHTML{"html", Form::kModel, writeModelHTML, Needs::kWhole, {}, everyPicture};
constexpr DocumentWriter kTypesetPDF{"pdf", Form::kModel, writeModelPDF, Needs::kWhole, {}, picturesTypeset};
// One landscape page per slide.
constexpr DocumentWriter kSlidesPDF{"pdf", Form::kModel, writeSlidesPDF, Needs::kWhole, {}, picturesTypeset};
constexpr DocumentWriter kDocx{"docx", Form::kModel, writeModelDocx, Needs::kWhole, {}, everyPicture};
constexpr DocumentWriter kEpub{"epub", Form::kModel, writeModelEpub, Needs::kWhole, {}, everyPicture};
// No picture counter, which by the rule in DocumentWriter means that slides show none of the
// model's pictures.
constexpr DocumentWriter kPptx{"pptx", Form::kModel, writeModelPptx, Needs::kWhole, {}};
// A PDF's pages drawn as pictures, one page in memory at a time, with the
// settings of the pages drawn and of the picture target.
constexpr std::string_view kPageSettings[] = {"pages", "dpi", "resize", "strip"};
// JPG adds "quality" to the shared page settings and WebP adds "lossless" on top; PNG and TIFF use
// the shared list.
constexpr std::string_view kJPGPageSettings[] = {"pages", "dpi", "resize", "strip", "quality"};
constexpr std::string_view kWebPPageSettings[] = {"pages", "dpi", "resize", "strip", "quality", "lossless"};
constexpr DocumentWriter kPagesPNG{"png", Form::kBytes, writePages, Needs::kWhole, kPageSettings};
constexpr DocumentWriter kPagesJPG{"jpg", Form::kBytes, writePages, Needs::kWhole, kJPGPageSettings};
constexpr DocumentWriter kPagesWebP{"webp", Form::kBytes, writePages, Needs::kWhole, kWebPPageSettings};
constexpr DocumentWriter kPagesTIFF{"tiff", Form::kBytes, writePages, Needs::kWhole, kPageSettings};

constexpr std::string_view kPageCopySettings[] = {"pages"};
constexpr DocumentWriter kPageCopies{"pdf", Form::kBytes, writePageCopies, Needs::kWhole, kPageCopySettings};

// Kept by hand and returned by documentWriters(). A new writer has to be added here as well as to
// its route, as the check of the routes does not look at this list.
constexpr const DocumentWriter* kWriters[] = {
    &kTxtAsIs, &kPreformatted, &kTextPDF, &kStrippedMarkdown, &kMarkdownPage, &kModelTxt, &kModelMd, &kModelHTML,
    &kTypesetPDF, &kSlidesPDF, &kDocx, &kEpub, &kPptx, &kPagesPNG, &kPagesJPG, &kPagesWebP, &kPagesTIFF,
    &kPageCopies,
};

// ---- Routes: for each source, the reader and writer of each target

constexpr DocumentRoute kFromTxt[] = {
    {&kTxtModel, &kModelMd},
    {&kTxtText, &kPreformatted},
    {&kTxtText, &kTextPDF},
    {&kTxtModel, &kDocx},
    {&kTxtModel, &kEpub},
    {&kTxtModel, &kPptx},
};
// The txt and html targets work on the Markdown text itself; the others need the parsed model.
constexpr DocumentRoute kFromMd[] = {
    {&kMdText, &kStrippedMarkdown},
    {&kMdText, &kMarkdownPage},
    {&kMdModel, &kTypesetPDF},
    {&kMdModel, &kDocx},
    {&kMdModel, &kEpub},
    {&kMdModel, &kPptx},
};
constexpr DocumentRoute kFromHtml[] = {
    {&kHtmlModel, &kModelTxt},
    {&kHtmlModel, &kModelMd},
    {&kHtmlModel, &kTypesetPDF},
    {&kHtmlModel, &kDocx},
    {&kHtmlModel, &kEpub},
    {&kHtmlModel, &kPptx},
};
// Plain text comes from the stripped RTF, every other target from the model. There is no route to
// EPUB or PPTX.
constexpr DocumentRoute kFromRtf[] = {
    {&kRtfText, &kTxtAsIs},
    {&kRtfModel, &kModelMd},
    {&kRtfModel, &kModelHTML},
    {&kRtfModel, &kTypesetPDF},
    {&kRtfModel, &kDocx},
};
constexpr DocumentRoute kFromDocx[] = {
    {&kDocxModel, &kModelTxt},
    {&kDocxModel, &kModelMd},
    {&kDocxModel, &kModelHTML},
    {&kDocxModel, &kTypesetPDF},
    {&kDocxModel, &kEpub},
};
// The only source with three forms in use: kept lines for txt, joined paragraphs for the other
// document targets, and raw bytes where pages are drawn or copied.
constexpr DocumentRoute kFromPdf[] = {
    {&kPdfLines, &kModelTxt},
    {&kPdfModel, &kModelMd},
    {&kPdfModel, &kModelHTML},
    {&kPdfModel, &kDocx},
    {&kPdfModel, &kEpub},
    {&kPdfBytes, &kPagesPNG},
    {&kPdfBytes, &kPagesJPG},
    {&kPdfBytes, &kPagesWebP},
    {&kPdfBytes, &kPagesTIFF},
    // Not offered by the catalogue (a format is never its own target): --pages splits.
    {&kPdfBytes, &kPageCopies},
};
constexpr DocumentRoute kFromEpub[] = {
    {&kEpubModel, &kModelTxt},
    {&kEpubModel, &kModelMd},
    {&kEpubModel, &kModelHTML},
    {&kEpubModel, &kTypesetPDF},
};
// PDF goes through the slide writer, not kTypesetPDF, to get landscape pages.
constexpr DocumentRoute kFromPptx[] = {
    {&kPptxModel, &kModelTxt},
    {&kPptxModel, &kModelMd},
    {&kPptxModel, &kModelHTML},
    {&kPptxModel, &kSlidesPDF},
};

// An empty second name is an unused slot; only HTML answers to two. DOCX and PDF also name a
// reader for refused targets: DOCX to pptx has no route, so kDocxText is there to report a broken
// file ahead of the refusal.
constexpr DocumentFormat kFormats[] = {
    {{"txt", ""}, "txt", kFromTxt},
    {{"md", ""}, "md", kFromMd},
    {{"html", "htm"}, "html", kFromHtml},
    {{"rtf", ""}, "rtf", kFromRtf},
    {{"docx", ""}, "docx", kFromDocx, &kDocxText},
    {{"pdf", ""}, "pdf", kFromPdf, &kPdfText},
    {{"epub", ""}, "epub", kFromEpub},
    {{"pptx", ""}, "pptx", kFromPptx},
};

// Every route's reader gives the form its writer takes, and no source has two routes to one target.
consteval bool routesAgree() {
  for (const DocumentFormat& f : kFormats)
    for (size_t i = 0; i < f.routes.size(); ++i) {
      // Pairing kMdText with kModelTxt, for example, would compare Markdown with the model form
      // and stop the build.
      if (f.routes[i].reader->form != f.routes[i].writer->form) return false;
      // Compares each route with the earlier ones only, which covers every pair once: route 2 is
      // checked against 0 and 1. This is what lets documentRoute return its first match.
      for (size_t j = 0; j < i; ++j)
        if (f.routes[j].writer->target == f.routes[i].writer->target) return false;
    }
  return true;
}
static_assert(routesAgree());

}  // namespace

// Replaces whatever was set before; null puts the picture targets back to being refused.
void setPageRenderer(PageRenderer renderer) { pageRenderer.store(renderer); }

// These spans, and the pointers the two lookups below return, refer to constants that live as long
// as the program, so callers may keep them.
std::span<const DocumentFormat> documentFormats() { return kFormats; }
std::span<const DocumentWriter* const> documentWriters() { return kWriters; }

// Compares exactly, so the caller must pass the extension in lower case: "htm" finds the HTML row,
// "HTM" finds nothing. The test for an empty name matters, as otherwise an empty extension would
// match the unused slot of the first row and be taken for txt.
const DocumentFormat* documentFormatByName(std::string_view ext) {
  for (const DocumentFormat& f : kFormats)
    for (std::string_view name : f.names)
      if (!name.empty() && name == ext) return &f;
  return nullptr;
}

// Null means that the source has no way to this target, for instance EPUB to docx.
const DocumentRoute* documentRoute(const DocumentFormat& format, std::string_view target) {
  for (const DocumentRoute& route : format.routes)
    if (route.writer->target == target) return &route;
  return nullptr;
}

std::string preformattedPage(std::string_view text) {
  std::string page(kPageHead);
  page += "<pre>";
  // Escaped so that markup characters in the text show as themselves: "a < b" must not open a tag.
  // The pre element then keeps the spaces and line breaks.
  appendEscapedHTML(page, text);
  page += "</pre></body></html>";
  return page;
}

}  // namespace converter

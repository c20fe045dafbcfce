#include "converter/document/document.h"

#include "base/files.h"
#include "base/html.h"
#include "converter/document/docx.h"
#include "converter/document/html_text.h"
#include "converter/document/markdown.h"
#include "converter/document/markdown_text.h"
#include "converter/document/pdf_text.h"
#include "converter/document/rtf.h"
#include "converter/document/text_decoding.h"
#include "converter/document/text_pdf.h"

namespace converter {

namespace {

Error refusal(std::string_view source, const std::string& target) {
  return errorf("unsupported target for {}: {}", source, target);
}

// The targets of sources whose working text is plain: rtf, docx and pdf.
Status writeWorkingText(std::string_view source, const std::string& text, const std::string& output,
                        const std::string& target, bool pdf) {
  if (target == "txt" || target == "md") return files::writeWholeFile(output, text);
  if (target == "html") return files::writeWholeFile(output, preformattedPage(text));
  if (target == "pdf" && pdf) return textToPDF(text, output);
  return refusal(source, target);
}

}  // namespace

std::string preformattedPage(std::string_view text) {
  std::string page = "<html><body><pre>";
  appendEscapedHTML(page, text);
  page += "</pre></body></html>";
  return page;
}

Status convertFromTxt(std::string_view content, const std::string& output, const std::string& target) {
  if (target == "md") return files::writeWholeFile(output, content);
  if (target == "html") return files::writeWholeFile(output, preformattedPage(content));
  if (target == "pdf") return textToPDF(content, output);
  return refusal("txt", target);
}

Status convertFromMarkdown(std::string_view content, const std::string& output, const std::string& target) {
  if (target == "txt") return files::writeWholeFile(output, stripMarkdown(content));
  if (target == "html" || target == "pdf") QV_TRY(checkMarkdownTables(content));
  if (target == "html") return files::writeWholeFile(output, "<html><body>" + renderMarkdown(content) + "</body></html>");
  if (target == "pdf") return htmlToPDF(renderMarkdown(content), output);
  return refusal("md", target);
}

Status convertFromHTML(std::string_view content, const std::string& output, const std::string& target) {
  if (target == "txt") return files::writeWholeFile(output, stripHTMLTags(content));
  if (target == "md") return files::writeWholeFile(output, htmlToMarkdown(content));
  if (target == "pdf") return htmlToPDF(content, output);
  return refusal("html", target);
}

Status convertFromRTF(std::string_view content, const std::string& output, const std::string& target) {
  return writeWorkingText("rtf", stripRTF(content), output, target, false);
}

Status convertDocx(const std::string& input, const std::string& output, const std::string& target) {
  auto text = extractDocxText(input);
  if (!text) return wrapError("extracting DOCX text", std::move(text).error());
  return writeWorkingText("docx", *text, output, target, true);
}

Status convertPdf(const std::string& input, const std::string& output, const std::string& target) {
  auto text = extractPDFText(input);
  if (!text) return wrapError("extracting PDF text", std::move(text).error());
  return writeWorkingText("pdf", *text, output, target, false);
}

Status convertDocument(const std::string& input, const std::string& output, const std::string& ext, const std::string& target) {
  auto content = files::readWholeFile(input);
  if (!content) return wrapError("reading document", std::move(content).error());
  if (ext == "txt") return convertFromTxt(decodeText(*content), output, target);
  if (ext == "md") return convertFromMarkdown(decodeText(*content), output, target);
  if (ext == "html" || ext == "htm") return convertFromHTML(decodeHTML(*content), output, target);
  if (ext == "rtf") return convertFromRTF(*content, output, target);
  if (ext == "docx") return convertDocx(input, output, target);
  if (ext == "pdf") return convertPdf(input, output, target);
  return errorf("unsupported document source: {}", ext);
}

}  // namespace converter

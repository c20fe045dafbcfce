#include "converter/document/pdf_text.h"

#include "process/path_argument.h"
#include "process/process.h"

namespace converter {

Expected<std::string> extractPDFText(const std::string& path, const std::optional<std::string>& searchPath) {
  auto program = process::lookPath("pdftotext", searchPath);
  if (!program) return Error("PDF text extraction requires 'pdftotext' \xE2\x80\x94 install poppler-utils");
  // A path such as "-x.pdf" would read as an option.
  process::Result run = process::run({*program, {process::pathArgument(path), "-"}});
  if (!run.status) {
    const Error& cause = run.status.error();
    return Error(fmt::format("pdftotext failed: {}\n{}", cause.text(), run.output), cause);
  }
  return std::move(run.output);
}

}  // namespace converter

#include "converter/document/pdf_text.h"

#include "process/path_argument.h"
#include "process/process.h"

#include <sys/stat.h>

namespace converter {

namespace {

Expected<std::string> runPdftotext(const std::string& path, bool wordBoxes, const std::optional<std::string>& searchPath,
                                   const std::optional<process::Bounds>& bounds) {
  auto program = process::lookPath("pdftotext", searchPath);
  if (!program) return Error(ErrorKind::kMissingProgram, "PDF text extraction requires 'pdftotext' \xE2\x80\x94 install poppler-utils");
  struct stat st{};
  const process::Bounds limits =
      bounds ? *bounds : process::boundsForInput(::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  // A path such as "-x.pdf" would read as an option.
  process::Command command{*program, {process::pathArgument(path), "-"}};
  if (wordBoxes) command.args.insert(command.args.begin(), "-bbox-layout");
  command.timeLimit = limits.time;
  command.memoryLimit = limits.memory;
  process::Result run = process::run(command);
  if (run.timedOut) return errorf("pdftotext {}", run.status.error().text());
  if (run.outOfMemory) return errorf("pdftotext failed under its {} MB memory bound: {}", limits.memory >> 20, run.messages());
  if (!run.status) {
    const Error& cause = run.status.error();
    return Error(fmt::format("pdftotext failed: {}\n{}", cause.text(), run.messages()), cause);
  }
  // Only its standard output is the text; what it says of damage in the file is not.
  return std::move(run.output);
}

}  // namespace

Expected<std::string> extractPDFText(const std::string& path, const std::optional<std::string>& searchPath,
                                     const std::optional<process::Bounds>& bounds) {
  return runPdftotext(path, false, searchPath, bounds);
}

Expected<std::string> extractPDFWordBoxes(const std::string& path, const std::optional<std::string>& searchPath,
                                          const std::optional<process::Bounds>& bounds) {
  return runPdftotext(path, true, searchPath, bounds);
}

}  // namespace converter

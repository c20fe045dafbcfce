/*
 * Runs poppler's command-line tools on a PDF and turns their standard output into plain text,
 * word-box markup or a count of images. The public functions differ in the tool, its options and
 * what follows the path; they all go through runPoppler, which finds the program, settles its
 * limits, runs it and sorts its failures into distinct errors. Nothing is kept between calls.
 */
#include "converter/document/pdf_text.h"

#include "process/path_argument.h"
#include "process/process.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace converter {

namespace {

// Runs one of poppler's tools as "TOOL OPTIONS... PATH AFTER..." within the
// bounds of the file's size; its standard output.
Expected<std::string> runPoppler(std::string_view tool, std::string_view purpose, std::vector<std::string> args,
                                 const std::string& path, std::vector<std::string> after, const std::optional<std::string>& searchPath,
                                 const std::optional<process::Bounds>& bounds) {
  auto program = process::lookPath(std::string(tool), searchPath);
  if (!program)
    return Error(ErrorKind::kMissingProgram, fmt::format("{} requires '{}' \xE2\x80\x94 install poppler-utils", purpose, tool));
  struct stat st{};
  // Bounds from the caller replace the size-derived ones entirely. A file that stat cannot read
  // counts as 0 bytes and is not refused here, so the tool itself gets to report it.
  const process::Bounds limits =
      bounds ? *bounds : process::boundsForInput(::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  // A path such as "-x.pdf" would read as an option.
  args.push_back(process::pathArgument(path));
  args.insert(args.end(), after.begin(), after.end());
  process::Command command{*program, std::move(args)};
  command.timeLimit = limits.time;
  command.memoryLimit = limits.memory;
  process::Result run = process::run(command);
  // A timeout and a refused allocation also leave a failed status, so both must be tested before
  // the general failure below, which would otherwise hide them.
  if (run.timedOut) return errorf("{} {}", tool, run.status.error().text());
  // The shift turns bytes into MB: 536870912 >> 20 gives 512.
  if (run.outOfMemory) return errorf("{} failed under its {} MB memory bound: {}", tool, limits.memory >> 20, run.messages());
  if (!run.status) {
    const Error& cause = run.status.error();
    // The original error goes along as the cause, so callers can still reach "exit status 1"
    // without parsing the message.
    return Error(fmt::format("{} failed: {}\n{}", tool, cause.text(), run.messages()), cause);
  }
  // Only its standard output is the text; what it says of damage in the file is not.
  return std::move(run.output);
}

Expected<std::string> runPdftotext(const std::string& path, bool wordBoxes, const std::optional<std::string>& searchPath,
                                   const std::optional<process::Bounds>& bounds) {
  std::vector<std::string> options;
  if (wordBoxes) options.push_back("-bbox-layout");
  return runPoppler("pdftotext", "PDF text extraction", std::move(options), path, {"-"}, searchPath, bounds);
}

}  // namespace

Expected<std::string> extractPDFText(const std::string& path, const std::optional<std::string>& searchPath,
                                     const std::optional<process::Bounds>& bounds) {
  return runPdftotext(path, false, searchPath, bounds);
}

Expected<size_t> countPDFImages(const std::string& path, const std::optional<std::string>& searchPath,
                                const std::optional<process::Bounds>& bounds) {
  auto list = runPoppler("pdfimages", "PDF image listing", {"-list"}, path, {}, searchPath, bounds);
  if (!list) return std::move(list).error();
  // Two header lines, then "page num type width height ..." rows.
  size_t images = 0, line = 0;
  for (size_t start = 0; start < list->size(); ++line) {
    // A last line without a line feed makes find return npos; min cuts that to the size, start
    // then passes the end and the loop stops.
    const size_t end = std::min(list->find('\n', start), list->size());
    std::istringstream row(list->substr(start, end - start));
    std::string page, num, type;
    // A row with fewer than three fields fails the extraction and is not counted.
    if (line >= 2 && row >> page >> num >> type && type == "image") ++images;
    start = end + 1;
  }
  return images;
}

Expected<std::string> extractPDFWordBoxes(const std::string& path, const std::optional<std::string>& searchPath,
                                          const std::optional<process::Bounds>& bounds) {
  return runPdftotext(path, true, searchPath, bounds);
}

}  // namespace converter

/*
 * Joins the listed inputs into one PDF and reports the result as text or JSON. The items are first
 * sorted into usable inputs and problems; a problem, an existing output under no-clobber or a dry
 * run then ends the run before the converter is called. Otherwise the converter writes a file,
 * which is copied on to the output stream when the output is "-". The outcome is shared by the
 * whole list, so the summary counts every input as converted, failed or skipped together.
 */
#include "base/console.h"
#include "base/files.h"
#include "base/parallel.h"
#include "cmd/actions.h"
#include "cmd/private_folder.h"
#include "cmd/report.h"
#include "cmd/say.h"
#include "converter/merge.h"
#include "term/stream_text.h"
#include "text/printable.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace cmd {

namespace {

std::string shownOf(const BatchItem& item) { return item.shown.empty() ? text::shownName(item.path) : item.shown; }
// The raw path for the JSON report and its messages; shownOf gives the form meant for people. An
// item's own `shown` text wins in both.
std::string reportedOf(const BatchItem& item) { return item.shown.empty() ? item.path : item.shown; }

}  // namespace

int runMerge(const BatchRun& run, std::FILE* out, std::FILE* err) {
  const bool toStdout = run.outputPath == "-";
  const std::string output = toStdout ? run.stdoutFile : run.outputPath;
  const std::string shownOutput = toStdout ? std::string("-") : text::shownName(run.outputPath);
  FileReport report{.output = toStdout ? std::string("-") : run.outputPath, .bytesIn = 0};
  std::vector<std::string> inputs, names, shown;
  std::string problems;
  for (const BatchItem& item : run.items) {
    report.inputs.push_back(reportedOf(item));
    report.bytesIn += item.size;
    // An item with a problem still counts in the report's inputs and bytes, but is kept from the
    // converter. People see every problem, while the report's error holds just the first.
    if (!item.problem.empty()) {
      problems += fmt::format("{}: {}\n", shownOf(item), item.problem);
      if (report.error.empty()) report.error = fmt::format("{}: {}", reportedOf(item), item.problem);
      continue;
    }
    inputs.push_back(item.path);
    names.push_back(reportedOf(item));
    shown.push_back(shownOf(item));
  }
  report.input = report.inputs.empty() ? "" : report.inputs.front();
  std::string joinedNames;
  for (const BatchItem& item : run.items) joinedNames += (joinedNames.empty() ? "" : ", ") + shownOf(item);
  const std::string line = fmt::format("{} -> {}", joinedNames, shownOutput);
  const int listed = static_cast<int>(run.items.size());
  int warned = 0;  // the inputs with warnings
  // Captures by reference, so the report's status, error and output size, and `warned`, must be
  // set before the call. Only failures make the exit status 1; a skipped merge returns 0.
  auto finish = [&](int converted, int failed, int skipped, std::vector<std::string> warnings) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start);
    report.seconds = static_cast<double>(elapsed.count()) / 1000;
    if (run.json) {
      report.warnings = warnings;
      (void)console::write(out, reportLine(report) + "\n" +
                                    summaryReport(listed, converted, failed, skipped, warned, report.seconds) +
                                    "\n");
      return failed > 0 ? 1 : 0;
    }
    for (const std::string& warning : warnings) sayErr(err, term::forStream(err, warning) + "\n");
    sayErr(err, summaryLine(converted, failed, skipped, elapsed.count(), warned, listed) + "\n");
    return failed > 0 ? 1 : 0;
  };

  if (!problems.empty()) {
    report.status = "failed";
    report.kind = "unsupported";
    if (!run.json) sayErr(err, term::forStream(err, problems));
    return finish(0, listed, 0, {});
  }
  // Uses lstat so that a symbolic link counts as existing even when its target is gone.
  if (run.noClobber && !toStdout) {
    struct stat st{};
    if (::lstat(output.c_str(), &st) == 0) {
      report.status = "skipped";
      report.error = "output exists";
      if (!run.json && !run.quiet) sayErr(err, term::forStream(err, fmt::format("{}: skipped, {} exists", joinedNames, shownOutput)) + "\n");
      return finish(0, 0, listed, {});
    }
  }
  // Comes after the problem and no-clobber checks, so a dry run reports those as a real run would.
  if (run.dryRun) {
    report.status = "converted";
    if (!run.json && !run.quiet) (void)console::write(out, term::forStream(out, line) + "\n");
    return finish(listed, 0, 0, {});
  }
  // At least one job is asked for: a negative count cast straight to unsigned would become a huge
  // one.
  converter::MergeResult merged = converter::MergeToPDF(inputs, shown, output, run.settings, run.scratch,
                                                        static_cast<unsigned>(std::max(run.jobs, 1)));
  std::vector<std::string> warnings;
  std::vector<bool> hasWarnings(inputs.size(), false);
  for (const auto& [i, text] : merged.Warnings) {
    // Counts inputs, not warnings, so the flag is read before it is set: two warnings for input 0
    // and one for input 2 give 2. The index fits `names` and `shown` because the three lists are
    // filled together.
    warned += !hasWarnings[i];
    hasWarnings[i] = true;
    warnings.push_back(run.json ? fmt::format("{}: {}", names[i], text) : fmt::format("{}: warning: {}", shown[i], text));
  }
  if (merged.Err) {
    report.status = "failed";
    report.error = merged.Err->text();
    report.kind = std::string(kindName(merged.Err->kind()));
    if (!run.json) sayErr(err, term::forStream(err, merged.Err->text()) + "\n");
    return finish(0, listed, 0, std::move(warnings));
  }
  report.status = "converted";
  struct stat st{};
  if (::stat(output.c_str(), &st) == 0) report.bytesOut = static_cast<int64_t>(st.st_size);
  if (toStdout) {
    if (Status copied = copyToStream(output, out); !copied) {
      sayErr(err, term::forStream(err, copied.error().text()) + "\n");
      return 1;
    }
    // Standard output carries the PDF here, so the result line goes to standard error.
    if (!run.json) sayErr(err, term::forStream(err, line) + "\n");
  } else if (!run.json && !run.quiet) {
    (void)console::write(out, term::forStream(out, line) + "\n");
  }
  return finish(listed, 0, 0, std::move(warnings));
}

}  // namespace cmd

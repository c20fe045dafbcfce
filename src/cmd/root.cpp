/*
 * Turns the process arguments into one action and an exit status. Execute starts the interrupt
 * watch, calls run and ends the process on a non-zero status. run scans the arguments, answers
 * help, version and argument errors at once, then goes to a maintenance action, a batch or the
 * interactive converter. For the last two it first gathers the paths, from lists and from expanded
 * patterns, and makes the output folder.
 */
#include "cmd/root.h"

#include "base/files.h"
#include "base/parallel.h"
#include "cmd/actions.h"
#include "cmd/flags.h"
#include "cmd/globs.h"
#include "cmd/interrupts.h"
#include "cmd/path_list.h"
#include "platform/platform.h"
#include "term/stream_text.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace cmd {

void printUsage(std::FILE* out) {
  std::fputs(usageText().c_str(), out);
  std::fputc('\n', out);
}

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // Taken before the scan, so the start time given to the batch also covers reading lists and
  // expanding patterns.
  const auto start = std::chrono::steady_clock::now();
  Scan scan = scanArgs(args);
  switch (scan.kind) {
    case Scan::kHelp:
      printUsage(out);
      return 0;
    case Scan::kVersion:
      fmt::print(out, "quarvel v{}\n", platform::kVersion);
      return 0;
    case Scan::kUnknownFlag:
      fmt::print(err, "Unknown flag: {}\n", term::forStream(err, scan.text));
      std::fflush(err);
      printUsage(out);
      return 1;
    case Scan::kUsageError:
      fmt::print(err, "{}\n", term::forStream(err, scan.text));
      return 1;
    case Scan::kRun:
      break;
  }
  Options& o = scan.options;
  // Wins over --update when both are given, and returns before a list is read or a folder made.
  if (o.install) return handleInstallFFmpeg(out, err);
  if (o.update) return handleUpdate(out, err);

  std::vector<std::string> listedPaths;
  // Lists are read before the output folder is made, so an unreadable list leaves no new folder
  // behind.
  for (const std::string& source : o.filesFrom) {
    Expected<std::vector<std::string>> list = readPathList(source, o.nullSeparated);
    if (!list) {
      fmt::print(err, "Error: --files-from: {}\n", term::forStream(err, list.error().text()));
      return 1;
    }
    std::move(list->begin(), list->end(), std::back_inserter(listedPaths));
  }

  if (!o.outputDir.empty()) {
    Status made = files::makeDirs(o.outputDir, 0755);
    if (!made) {
      fmt::print(err, "Error creating output directory: {}\n", term::forStream(err, made.error().text()));
      return 1;
    }
  }
  std::vector<std::string> expanded = expandGlobs(o.paths);
  // Paths from a list are taken as they are: a list names files, not patterns.
  std::move(listedPaths.begin(), listedPaths.end(), std::back_inserter(expanded));
  // The current folder is the default only without --files-from: a list that turns out empty must
  // not convert whatever lies here.
  if (expanded.empty() && o.filesFrom.empty()) expanded.push_back(".");
  if (o.batch) {
    BatchRun batch{
        .items = buildBatchList(expanded, o.recursive),
        .outputDir = o.outputDir,
        .format = o.format,
        .jobs = o.jobs > 0 ? o.jobs : static_cast<int>(parallel::availableWorkers()),
        .noClobber = o.noClobber,
        .start = start,
    };
    return runBatch(batch, out, err);
  }
  return runInteractive(expanded, o.outputDir, o.recursive, err);
}

void Execute(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip, and argv + 1 would lie past the end of the
  // range.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  watchInterrupts();
  int status = run(args, stdout, stderr);
  if (interrupted()) awaitInterruptEnd();  // the interrupt's thread ends the process
  std::fflush(stdout);
  std::fflush(stderr);
  if (status != 0) std::exit(status);
}

}  // namespace cmd

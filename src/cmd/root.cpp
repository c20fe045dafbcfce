#include "cmd/root.h"

#include "base/console.h"
#include "base/files.h"
#include "base/library_messages.h"
#include "base/parallel.h"
#include "cmd/actions.h"
#include "cmd/flags.h"
#include "cmd/globs.h"
#include "cmd/interrupts.h"
#include "cmd/path_list.h"
#include "cmd/say.h"
#include "platform/platform.h"
#include "term/stream_text.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace cmd {

void printUsage(std::FILE* out) { sayOut(out, usageText() + "\n"); }

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const auto start = std::chrono::steady_clock::now();
  Scan scan = scanArgs(args);
  switch (scan.kind) {
    case Scan::kHelp:
      printUsage(out);
      return 0;
    case Scan::kVersion:
      sayOut(out, fmt::format("quarvel v{}\n", platform::kVersion));
      return 0;
    case Scan::kUnknownFlag:
      sayErr(err, fmt::format("Unknown flag: {}\n", term::forStream(err, scan.text)));
      printUsage(out);
      return 1;
    case Scan::kUsageError:
      sayErr(err, term::forStream(err, scan.text) + "\n");
      return 1;
    case Scan::kRun:
      break;
  }
  Options& o = scan.options;
  if (o.install) return handleInstallFFmpeg(out, err);
  if (o.update) return handleUpdate(out, err);

  std::vector<std::string> listedPaths;
  for (const std::string& source : o.filesFrom) {
    Expected<std::vector<std::string>> list = readPathList(source, o.nullSeparated);
    if (!list) {
      sayErr(err, fmt::format("Error: --files-from: {}\n", term::forStream(err, list.error().text())));
      return 1;
    }
    std::move(list->begin(), list->end(), std::back_inserter(listedPaths));
  }

  if (!o.outputDir.empty()) {
    Status made = files::makeDirs(o.outputDir, 0755);
    if (!made) {
      sayErr(err, fmt::format("Error creating output directory: {}\n", term::forStream(err, made.error().text())));
      return 1;
    }
  }
  std::vector<std::string> expanded = expandGlobs(o.paths);
  // Paths from a list are taken as they are: a list names files, not patterns.
  std::move(listedPaths.begin(), listedPaths.end(), std::back_inserter(expanded));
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

namespace {

// A standard stream the program was started without gets a descriptor that
// fails every use as the closed one would (EBADF), so that no file opened
// later takes its number and receives what was meant for the stream.
void holdClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Read-only for an output, write-only for the input: every use fails.
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

void Execute(int argc, char** argv) {
  holdClosedStandardStreams();
  // Libraries' own messages are kept off the streams; ours go to the real one.
  std::FILE* err = console::routeLibraryMessages();
  watchInterrupts();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 1;
  try {
    status = run(args, stdout, err);
  } catch (const std::bad_alloc&) {
    endRun(1, "out of memory");
  }
  if (interrupted()) awaitInterruptEnd();  // the interrupt's thread ends the process
  if (Status flushed = console::write(stdout, ""); !flushed) endRun(1, flushed.error().text());
  if (status != 0) std::exit(status);
}

}  // namespace cmd

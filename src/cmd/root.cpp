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
#include "cmd/private_folder.h"
#include "cmd/settings_file.h"
#include "cmd/say.h"
#include "catalogue/catalogue.h"
#include "converter/converter.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "term/stream_text.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace cmd {

void printUsage(std::FILE* out) { sayOut(out, usageText() + "\n"); }

namespace {

// Standard input's bytes are held to this, like any input on disk.
constexpr uint64_t kMaxStandardInput = uint64_t{64} << 30;

// --formats [EXT]: every extension of the catalogue and its targets, the
// default first, one line each; status 2 for an unknown extension.
int listFormats(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
  std::string text;
  auto line = [&](const std::string& ext) {
    const std::string first = catalogue::GetDefaultTarget(ext);
    text += ext + ":";
    if (!first.empty()) text += " " + first;
    for (const std::string& target : catalogue::GetAvailableFormats(ext))
      if (target != first) text += " " + target;
    text += "\n";
  };
  if (!paths.empty()) {
    const std::string ext = paths::toLower(paths[0].starts_with('.') ? paths[0].substr(1) : paths[0]);
    if (!catalogue::IsSupported(ext)) {
      sayErr(err, fmt::format("Error: unknown format: {}\n", term::forStream(err, paths[0])));
      return 2;
    }
    line(ext);
  } else {
    for (const std::string& ext : catalogue::Extensions()) line(ext);
  }
  sayOut(out, text);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const auto start = std::chrono::steady_clock::now();
  Scan scan = scanArgs(args);
  // Usage errors of batch mode end with 2, those of the screen with 1.
  const int usageStatus = isBatchRun(args) ? 2 : 1;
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
      return usageStatus;
    case Scan::kUsageError:
      sayErr(err, term::forStream(err, scan.text) + "\n");
      return usageStatus;
    case Scan::kRun:
      break;
  }
  Options& o = scan.options;
  if (o.install) return handleInstallFFmpeg(out, err);
  if (o.update) return handleUpdate(out, err);
  if (o.formats) return listFormats(o.paths, out, err);
  // The settings file's defaults, under the command line's.
  SettingsFile settingsFile;
  if (!o.noConfig) {
    Expected<SettingsFile> read = readSettingsFile(settingsFilePath());
    if (!read) {
      sayErr(err, fmt::format("Error: {}\n", term::forStream(err, read.error().text())));
      return usageStatus;
    }
    settingsFile = std::move(*read);
  }
  auto usageError = [&](const std::string& text) {
    sayErr(err, term::forStream(err, text) + "\n");
    return usageStatus;
  };
  // -o without --to takes the target from its path's extension.
  if (o.batch && o.format.empty()) {
    o.format = o.outputPath == "-" ? "" : paths::extensionOf(o.outputPath);
    if (o.format.empty()) return usageError("Error: -o " + o.outputPath + " needs --to: its name has no extension");
  }
  const size_t stdinCount = static_cast<size_t>(std::count(o.paths.begin(), o.paths.end(), "-"));
  if (stdinCount > 1) return usageError("Error: - (standard input) can be named once");
  if (stdinCount && std::count(o.filesFrom.begin(), o.filesFrom.end(), "-"))
    return usageError("Error: - (standard input) and --files-from - cannot both read standard input");
  if (o.outputPath == "-" && o.json) return usageError("Error: -o - and --json both write to standard output");
  if (o.merge && o.outputPath.empty()) return usageError("Error: --merge requires -o OUTPUT.pdf");
  if (o.merge && o.shard) return usageError("Error: --merge makes one output; it cannot be sharded");
  if (!o.outputPath.empty() && o.shard) return usageError("Error: -o names one output; --shard needs -d");
  if (o.merge && paths::toLower(o.format) != "pdf")
    return usageError("Error: --merge joins into pdf, not " + o.format);

  std::vector<std::string> listedPaths;
  for (const std::string& source : o.filesFrom) {
    Expected<std::vector<std::string>> list = readPathList(source, o.nullSeparated);
    if (!list) {
      sayErr(err, fmt::format("Error: --files-from: {}\n", term::forStream(err, list.error().text())));
      return 1;
    }
    std::move(list->begin(), list->end(), std::back_inserter(listedPaths));
  }

  if (!o.outputDir.empty() && !o.dryRun) {
    Status made = files::makeDirs(o.outputDir, 0755);
    if (!made) {
      sayErr(err, fmt::format("Error creating output directory: {}\n", term::forStream(err, made.error().text())));
      return 1;
    }
  }
  std::vector<std::string> expanded = expandGlobs(o.paths);
  // Paths from a list are taken as they are: a list names files, not patterns.
  std::move(listedPaths.begin(), listedPaths.end(), std::back_inserter(expanded));
  if (o.batch) {
    // Batch mode converts what it is given; with nothing named, nothing.
    if (expanded.empty()) return usageError("Error: no input files");
    interruptsEndBatch();  // an interrupt from here on says so and ends with 128 + the signal
    std::optional<PrivateFolder> scratch;
    if (stdinCount || o.outputPath == "-" || o.merge) {
      Expected<PrivateFolder> made = PrivateFolder::create();
      if (!made) return usageError("Error: " + made.error().text());
      scratch.emplace(std::move(*made));
    }
    std::string spooled;
    if (stdinCount) {
      // Standard input becomes a file named for its format, read once.
      const std::string raw = paths::joinPath(scratch->path(), "input");
      if (Status read = spoolTo(STDIN_FILENO, raw, kMaxStandardInput); !read) {
        sayErr(err, fmt::format("Error: reading standard input: {}\n", term::forStream(err, read.error().text())));
        return 1;
      }
      std::string from = paths::toLower(o.from);
      if (from.empty()) from = converter::ContentFormat(raw);
      if (from.empty()) return usageError("Error: reading standard input: give --from FORMAT");
      if (!catalogue::IsSupported(from)) return usageError("Error: --from: unknown format: " + o.from);
      spooled = paths::joinPath(scratch->path(), "stdin." + from);
      if (::rename(raw.c_str(), spooled.c_str()) != 0)
        return usageError("Error: " + files::systemError("rename", raw, errno).text());
    }
    std::vector<BatchItem> items = buildBatchList(expanded, o.recursive);
    for (BatchItem& item : items) {
      if (item.path != "-" || !stdinCount) continue;
      int64_t size = 0;
      files::pathKind(spooled, &size);
      item = BatchItem{.path = spooled, .name = "-", .size = size, .shown = "-", .defaultOutputDir = "."};
    }
    BatchRun batch{
        .items = std::move(items),
        .outputDir = o.outputDir,
        .format = o.format,
        .jobs = o.jobs > 0 ? o.jobs : static_cast<int>(parallel::availableWorkers()),
        .noClobber = o.noClobber,
        .start = start,
    };
    batch.quiet = o.quiet;
    batch.dryRun = o.dryRun;
    batch.json = o.json;
    if (o.shard) {
      batch.shardK = o.shard->k;
      batch.shardN = o.shard->n;
    }
    // A setting of the command line that none of the run's conversions takes
    // is a usage error, before anything is converted.
    const std::string target = paths::toLower(o.format);
    for (const std::string& setting : o.givenSettings) {
      if (o.merge && setting == "pages") continue;  // the pages of every input are chosen as they are joined
      const BatchItem* first = nullptr;
      bool taken = false;
      for (const BatchItem& item : batch.items) {
        if (!item.problem.empty()) continue;
        if (!first) first = &item;
        if (converter::Accepts(paths::extensionOf(item.path), target, setting)) {
          taken = true;
          break;
        }
      }
      if (first && !taken)
        return usageError(fmt::format("Error: --{} does not apply to {} -> {}", setting,
                                      paths::extensionOf(first->path), target));
    }
    batch.settings = converter::overlay(settingsFile.forTarget(target), o.settings);
    if (!o.outputPath.empty()) {
      if (batch.items.size() != 1 && !o.merge)
        return usageError("Error: -o names one output; with several inputs use -d");
      if (converter::WritesFilePerPart(paths::extensionOf(batch.items[0].path), target, batch.settings))
        return usageError(fmt::format("Error: --sheet all writes one {} file per sheet; -o names one output, use -d", target));
      if (converter::WritesFilePerPage(paths::extensionOf(batch.items[0].path), target, batch.settings))
        return usageError(fmt::format("Error: --pages chooses several pages, one {} file each; -o names one output, use -d", target));
      if (o.outputPath == "-") {
        if (::isatty(STDOUT_FILENO) == 1 && !catalogue::IsTextFormat(target))
          return usageError(fmt::format("Error: refusing to write {} to a terminal", target));
        batch.stdoutFile = paths::joinPath(scratch->path(), "stdout." + target);
      } else {
        for (const BatchItem& item : batch.items)
          if (files::exists(o.outputPath) && item.problem.empty() && files::sameFile(o.outputPath, item.path))
            return usageError("Error: -o " + o.outputPath + " names " + (o.merge ? "an input" : "the input itself"));
        const std::string folder = paths::dirPath(o.outputPath);
        if (files::pathKind(folder) != files::PathKind::kFolder)
          return usageError("Error: -o " + o.outputPath + ": folder " + folder + " does not exist");
      }
      batch.outputPath = o.outputPath;
    }
    if (o.merge) {
      batch.merge = true;
      batch.scratch = scratch->path();
      return runMerge(batch, out, err);
    }
    return runBatch(batch, out, err);
  }
  if (expanded.empty() && o.filesFrom.empty()) expanded.push_back(".");
  ScreenSettings screen{.commandLine = o.settings, .file = std::move(settingsFile), .jobs = o.jobs};
  return runInteractive(expanded, o.outputDir, o.recursive, screen, err);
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
  } catch (const std::exception& e) {
    endRun(1, e.what());
  }
  if (interrupted()) awaitInterruptEnd();  // the interrupt's thread ends the process
  if (Status flushed = console::write(stdout, ""); !flushed) endRun(1, flushed.error().text());
  if (status != 0) std::exit(status);
}

}  // namespace cmd

#include "base/files.h"
#include "base/paths.h"
#include "base/teardown.h"
#include "cmd/actions.h"
#include "converter/converter.h"
#include "tui/views.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cmd {

std::string summaryLine(int converted, int failed, int skipped, int64_t elapsedMs) {
  std::string line = fmt::format("Converted {} of {} files in {}", converted, converted + failed + skipped,
                                 tui::formatDuration(elapsedMs));
  std::string parts;
  if (failed) parts = fmt::format("{} failed", failed);
  if (skipped) parts += fmt::format("{}{} skipped", parts.empty() ? "" : ", ", skipped);
  if (!parts.empty()) line += " (" + parts + ")";
  return line;
}

int runBatch(const BatchRun& run, std::FILE* out, std::FILE* err) {
  std::vector<std::string> listed;
  listed.reserve(run.items.size());
  for (const BatchItem& item : run.items) listed.push_back(item.path);

  const std::string target = paths::toLower(run.format);
  const bool progress = ::isatty(::fileno(err)) == 1;
  converter::OutputReservations reservations;  // no two files of the run share an output
  int converted = 0, failures = 0, skipped = 0;
  for (size_t i = 0; i < run.items.size(); ++i) {
    const BatchItem& item = run.items[i];
    if (!item.problem.empty()) {
      ++failures;
      fmt::print(err, "{}: {}\n", item.path, item.problem);
      std::fflush(err);
      continue;
    }
    std::string outputDir = run.outputDir;
    if (!outputDir.empty() && !item.subfolder.empty()) outputDir = paths::joinPath(outputDir, item.subfolder);
    const std::string output = reservations.reserve(item.path, target, outputDir, listed);
    if (run.noClobber) {
      struct stat st{};
      if (::lstat(output.c_str(), &st) == 0) {
        ++skipped;
        fmt::print(err, "{}: skipped, {} exists\n", item.path, output);
        std::fflush(err);
        continue;
      }
    }
    if (progress) {
      fmt::print(err, "\r\x1b[K[{}/{}] {}", i + 1, run.items.size(), item.name);
      std::fflush(err);
    }
    converter::Result r;
    if (Status made = outputDir == run.outputDir ? Status{} : files::makeDirs(outputDir, 0755); !made) {
      r = converter::Result{item.path, "", wrapError("creating output folder", made.error())};
    } else {
      r = converter::ConvertTo(item.path, target, output);
    }
    if (teardown::stopping()) break;  // interrupted: the conversion was cut short, not failed
    if (progress) std::fputs("\r\x1b[K", err);
    if (r.Err) {
      ++failures;
      fmt::print(err, "{}: {}\n", r.InputPath, r.Err->text());
      std::fflush(err);
    } else {
      ++converted;
      fmt::print(out, "{} -> {}\n", r.InputPath, r.OutputPath);
      std::fflush(out);
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start);
  fmt::print(err, "{}\n", summaryLine(converted, failures, skipped, elapsed.count()));
  return run.items.empty() || failures > 0 ? 1 : 0;
}

}  // namespace cmd

#include "base/console.h"
#include "base/duration.h"
#include "base/files.h"
#include "base/output_file.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/teardown.h"
#include "cmd/actions.h"
#include "cmd/interrupts.h"
#include "cmd/private_folder.h"
#include "cmd/report.h"
#include "cmd/say.h"
#include "base/scheduler.h"
#include "converter/converter.h"
#include "converter/media/media.h"
#include "term/stream_text.h"
#include "catalogue/catalogue.h"
#include "text/printable.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace cmd {

using parallel::JobSpec;
using parallel::Schedule;
using parallel::availableMemory;
using parallel::runJobs;

namespace {

// kElsewhere: an item of another shard, neither printed nor counted.
enum class Outcome { kConverted, kFailed, kSkipped, kElsewhere };

// One result line of the run, in list order.
struct Line {
  Outcome outcome = Outcome::kFailed;
  std::string text;  // without its line feed; converted lines go to standard output
  std::vector<std::string> warnings;  // "INPUT: warning: TEXT" lines, on standard error after it
  FileReport report;  // the line as --json writes it
};

// The name result lines show for an item.
std::string shownOf(const BatchItem& item) { return item.shown.empty() ? text::shownName(item.path) : item.shown; }

// The name --json reports for an item: its bytes as they are.
std::string reportedOf(const BatchItem& item) { return item.shown.empty() ? item.path : item.shown; }

int64_t sizeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int terminalWidth(std::FILE* stream) {
  winsize ws{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool viaFFmpeg(const std::string& path) { return converter::convertsThroughFFmpeg(paths::extensionOf(path)); }

// The progress line on a terminal: "[done/total] name, name 42%, ...",
// the names of the conversions in flight in list order.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, size_t total) : stream_(stream), total_(total) {}

  void started(size_t item, std::string name) {
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_[item] = Job{std::move(name), -1};
  }
  void advanced(size_t item, double fraction) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = inFlight_.find(item);
    if (it != inFlight_.end()) it->second.percent = static_cast<int>(std::floor(fraction * 100));
  }
  void ended(size_t item) {
    std::lock_guard<std::mutex> lock(mu_);
    inFlight_.erase(item);
  }
  // Takes the line off the screen, so that result lines can be printed.
  void clear() {
    if (shown_) sayErr(stream_, "\r\x1b[K");
    shown_ = false;
    drawnText_.clear();
  }
  // Draws the line when it changed.
  void draw(size_t done) {
    std::string text = fmt::format("[{}/{}]", done, total_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      const char* sep = " ";
      for (const auto& [item, job] : inFlight_) {
        text += sep + text::shownName(job.name);
        if (job.percent >= 0) text += fmt::format(" {}%", job.percent);
        sep = ", ";
      }
    }
    text = clipCells(text, terminalWidth(stream_) - 1);
    if (shown_ && text == drawnText_) return;
    sayErr(stream_, "\r\x1b[K" + text);
    shown_ = true;
    drawnText_ = std::move(text);
  }

 private:
  struct Job {
    std::string name;
    int percent;
  };
  // The first `cells` characters of a UTF-8 text, control characters shown as "?".
  static std::string clipCells(const std::string& text, int cells) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if ((c & 0xC0) == 0x80) {
        out.push_back(text[i]);
        continue;
      }
      if (++n > cells) break;
      out.push_back(c < 0x20 || c == 0x7f ? '?' : text[i]);
    }
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0) out.pop_back();
    return out;
  }

  std::FILE* stream_;
  size_t total_;
  std::mutex mu_;
  std::map<size_t, Job> inFlight_;
  bool shown_ = false;
  std::string drawnText_;
};

// What the printing of a run shares with its interrupt.
struct PrintState {
  PrintState(std::FILE* out, std::FILE* err, size_t total, std::chrono::steady_clock::time_point start, bool json,
             bool dryRun)
      : out(out), err(err), total(total), start(start), json(json), dryRun(dryRun), progress(err, total) {}
  // The summary of the lines printed so far, of all the files listed: a
  // line on standard error, or with --json the summary object on standard output.
  void summary() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (json) {
      (void)console::write(out, summaryReport(static_cast<int>(total), converted, failures, skipped, warned,
                                              static_cast<double>(elapsed.count()) / 1000) + "\n");
      return;
    }
    std::string line = summaryLine(converted, failures, skipped, elapsed.count(), warned, static_cast<int>(total));
    if (dryRun) line = "Would convert" + line.substr(std::string_view("Converted").size());
    sayErr(err, line + "\n");
  }

  std::FILE* out;
  std::FILE* err;
  size_t total;
  std::chrono::steady_clock::time_point start;
  bool json, dryRun;
  std::timed_mutex printing;  // held while lines, the progress line or the summary are printed
  bool ended = false;   // the summary is out: nothing more is printed
  int converted = 0, failures = 0, skipped = 0, warned = 0;
  ProgressLine progress;
};

}  // namespace

std::string summaryLine(int converted, int failed, int skipped, int64_t elapsedMs, int warned, int listed) {
  std::string line = fmt::format("Converted {} of {} files in {}", converted,
                                 std::max(listed, converted + failed + skipped), duration::formatDuration(elapsedMs));
  std::string parts;
  if (failed) parts = fmt::format("{} failed", failed);
  if (skipped) parts += fmt::format("{}{} skipped", parts.empty() ? "" : ", ", skipped);
  if (warned) parts += fmt::format("{}{} with warnings", parts.empty() ? "" : ", ", warned);
  if (!parts.empty()) line += " (" + parts + ")";
  return line;
}

int runBatch(const BatchRun& run, std::FILE* out, std::FILE* err) {
  const size_t count = run.items.size();
  std::vector<std::string> listed;
  listed.reserve(count);
  for (const BatchItem& item : run.items) listed.push_back(item.path);

  const std::string target = paths::toLower(run.format);
  const int slots = std::max(run.jobs, 1);

  // Every output is named, in list order, before any conversion starts, so
  // that names never depend on which job ends first.
  std::vector<Line> lines(count);
  std::vector<bool> known(count, false);
  std::vector<std::string> outputs(count), outputDirs(count);
  std::vector<JobSpec> jobs;
  std::vector<size_t> jobItem;
  // A target that none of the listed files can become is one usage error,
  // before anything runs, not one refusal per file.
  bool anyFile = false, anyTakes = false;
  for (const BatchItem& item : run.items) {
    if (!item.problem.empty()) continue;
    anyFile = true;
    if (!converter::RefusalOf(paths::extensionOf(item.path), target)) {
      anyTakes = true;
      break;
    }
  }
  if (anyFile && !anyTakes) {
    sayErr(err, fmt::format("Error: no listed file converts to {}\n", term::forStream(err, target)));
    return 2;
  }

  // -o - names the output a private file, shown as standard output.
  const bool toStdout = run.outputPath == "-";
  auto shownOutput = [&](const std::string& path) { return toStdout ? std::string("-") : text::shownName(path); };
  auto reportedOutput = [&](const std::string& path) { return toStdout ? std::string("-") : path; };
  size_t mine = 0;  // the items of this run's shard
  converter::OutputReservations reservations(listed);  // no two files of the run share an output, none is a listed file
  // The further outputs that can be told beforehand (a PDF's pages as pictures), found several at once,
  // are reserved in list order with the first.
  std::vector<std::vector<std::string>> further(count);
  if (run.outputPath.empty()) {
    parallel::forEach(count, static_cast<unsigned>(slots), [&](size_t i) {
      if (run.items[i].problem.empty()) further[i] = converter::FurtherOutputSuffixes(run.items[i].path, target, run.settings);
    });
  }
  for (size_t i = 0; i < count; ++i) {
    const BatchItem& item = run.items[i];
    const bool ours = run.shardN <= 1 || i % run.shardN == run.shardK;
    if (!item.problem.empty()) {
      if (!ours) {
        lines[i] = Line{Outcome::kElsewhere};
      } else {
        lines[i] = Line{Outcome::kFailed, fmt::format("{}: {}", shownOf(item), item.problem)};
        lines[i].report = FileReport{.input = reportedOf(item), .status = "failed", .error = item.problem,
                                     .kind = item.problem == "no such file or directory" ? "io" : "unsupported"};
        ++mine;
      }
      known[i] = true;
      continue;
    }
    std::string outputDir = run.outputDir.empty() ? item.defaultOutputDir : run.outputDir;
    if (!run.outputDir.empty() && !item.subfolder.empty()) outputDir = paths::joinPath(outputDir, item.subfolder);
    // Every item's name is reserved, in list order, whichever shard it is in,
    // so that every shard gives the names an unsharded run gives.
    if (!run.outputPath.empty()) {
      outputs[i] = toStdout ? run.stdoutFile : run.outputPath;
    } else {
      outputs[i] = reservations.reserve(item.path, target, outputDir);
      for (const std::string& suffix : further[i]) (void)reservations.reserveMore(item.path, suffix, target, outputs[i]);
    }
    outputDirs[i] = std::move(outputDir);
    if (!ours) {
      lines[i] = Line{Outcome::kElsewhere};
      known[i] = true;
      continue;
    }
    ++mine;
    if (run.noClobber && !toStdout) {
      struct stat st{};
      if (::lstat(outputs[i].c_str(), &st) == 0) {
        lines[i] = Line{Outcome::kSkipped,
                        fmt::format("{}: skipped, {} exists", shownOf(item), text::shownName(outputs[i]))};
        lines[i].report = FileReport{.input = reportedOf(item), .output = outputs[i], .status = "skipped",
                                     .error = "output exists", .bytesIn = item.size};
        known[i] = true;
        continue;
      }
    }
    if (run.dryRun) {
      lines[i] = Line{Outcome::kConverted, fmt::format("{} -> {}", shownOf(item), shownOutput(outputs[i]))};
      lines[i].report = FileReport{.input = reportedOf(item), .output = reportedOutput(outputs[i]),
                                   .status = "converted", .bytesIn = item.size};
      known[i] = true;
      continue;
    }
    // Planned by the memory the file will need: an image by the raster its header claims.
    jobs.push_back(JobSpec{viaFFmpeg(item.path) ? std::min(4, slots) : 1, item.size,
                           converter::MemoryNeeded(item.path, item.size)});
    jobItem.push_back(i);
  }

  const bool onTerminal = ::isatty(::fileno(err)) == 1;
  // Shared with the interrupt's thread, which prints the summary of what was
  // printed so far; it may outlive this call, so it lives on the heap.
  auto shared = std::make_shared<PrintState>(out, err, mine, run.start, run.json, run.dryRun);
  PrintState& ps = *shared;
  ProgressLine& progress = ps.progress;
  int &converted = ps.converted, &failures = ps.failures, &skipped = ps.skipped, &warned = ps.warned;
  size_t printed = 0;
  std::timed_mutex& printing = ps.printing;
  bool& ended = ps.ended;
  interruptsEndBatch([shared, onTerminal] {
    // A thread stuck printing into a stream nobody reads must not hold the end back.
    std::unique_lock<std::timed_mutex> lock(shared->printing, std::chrono::seconds(1));
    if (!lock || shared->ended) return;
    shared->ended = true;
    if (onTerminal) shared->progress.clear();
    shared->summary();
  });
  // Prints every line whose turn has come: a line once it and all before it
  // are known. Nothing more once the run is being stopped: conversions cut
  // short by the interrupt did not fail.
  // A standard output that cannot be written ends the run, once the lock
  // is let go (the end's last words take it). The converted lines printed
  // together go out in one write, before anything goes to standard error,
  // so that both keep list order.
  const bool outOnTerminal = ::isatty(::fileno(out)) == 1;
  auto printReady = [&] {
    std::optional<Error> failed;
    {
      std::lock_guard<std::timed_mutex> lock(printing);
      if (ended) return;
      bool any = false;
      std::string pending;  // converted lines not yet written
      int pendingLines = 0;
      auto writePending = [&] {
        if (pending.empty()) return true;
        if (Status written = console::write(out, pending); !written) {
          failed = std::move(written).error();
          return false;
        }
        converted += pendingLines;
        pending.clear();
        pendingLines = 0;
        return true;
      };
      for (; printed < count && known[printed] && !teardown::stopping(); ++printed) {
        if (!any && onTerminal) progress.clear();
        any = true;
        const Line& line = lines[printed];
        if (line.outcome == Outcome::kElsewhere) continue;
        if (run.json) {
          // Every file's object goes to standard output, in list order.
          pending += reportLine(line.report) + "\n";
          pendingLines += line.outcome == Outcome::kConverted;
          if (line.outcome == Outcome::kSkipped) ++skipped;
          if (line.outcome == Outcome::kFailed) ++failures;
          warned += !line.warnings.empty();
          continue;
        }
        if (line.outcome == Outcome::kConverted && !toStdout) {
          if (!run.quiet) {
            pending += outOnTerminal ? term::forStream(out, line.text) : line.text;
            pending += '\n';
            ++pendingLines;
          } else {
            ++converted;
          }
        } else {
          if (!writePending()) break;
          if (line.outcome == Outcome::kConverted) ++converted;
          else ++(line.outcome == Outcome::kSkipped ? skipped : failures);
          // The result line of -o - goes to standard error; skipped files are only counted with --quiet.
          if (!(run.quiet && line.outcome == Outcome::kSkipped)) sayErr(err, term::forStream(err, line.text) + "\n");
        }
        if (!line.warnings.empty()) {
          if (!writePending()) break;
          ++warned;
          for (const std::string& warning : line.warnings) sayErr(err, term::forStream(err, warning) + "\n");
        }
      }
      writePending();
    }
    if (failed) endRun(1, failed->text());
  };
  printReady();
  if (onTerminal && printed < count) {
    std::lock_guard<std::timed_mutex> lock(printing);
    progress.draw(printed);
  }

  Schedule schedule{.slots = slots, .memoryBound = availableMemory() / 4};
  runJobs(
      jobs, schedule,
      [&](size_t j) {
        const size_t i = jobItem[j];
        const BatchItem& item = run.items[i];
        if (onTerminal) progress.started(i, item.name);
        // The job's own thread pools stay within its share of the slots: one
        // slot while the list is long, more for the last few jobs.
        const size_t remaining = jobs.size() - j;
        parallel::WorkerBudget budget(static_cast<unsigned>(
            std::max<size_t>(1, static_cast<size_t>(slots) / std::min(remaining, static_cast<size_t>(slots)))));
        std::optional<files::KeepExistingOutputs> keep;
        if (run.noClobber) keep.emplace();
        // Running out of memory anywhere in the job fails this file only.
        try {
          converter::Result r;
          const auto began = std::chrono::steady_clock::now();
          if (Status made = outputDirs[i] == run.outputDir || !run.outputPath.empty() ? Status{}
                            : files::makeDirs(outputDirs[i], 0755);
              !made) {
            r = converter::Result{item.path, outputs[i], wrapError("creating output folder", made.error())};
          } else {
            converter::Conversion job;
            job.input = item.path;
            job.target = target;
            job.output = outputs[i];
            job.settings = run.settings;
            // Further outputs (a PDF's pages) are reserved as the first was; -o names one output only.
            job.nameOutput = [&, i](std::string_view suffix) {
              return run.outputPath.empty() ? reservations.reserveMore(item.path, suffix, target, outputs[i])
                                            : std::string();
            };
            if (onTerminal) job.progress = [&progress, i](double f) { progress.advanced(i, f); };
            r = converter::ConvertTo(std::move(job));
            // -o -: the whole output goes to standard output once it is made.
            if (!r.Err && toStdout) {
              if (Status copied = copyToStream(run.stdoutFile, out); !copied) endRun(1, copied.error().text());
            }
          }
          if (onTerminal) progress.ended(i);
          const double seconds =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
          FileReport report{.input = reportedOf(item), .output = reportedOutput(outputs[i]), .bytesIn = item.size,
                            .seconds = seconds, .warnings = r.Warnings};
          struct stat st{};
          if (!r.Err) {
            std::string shown = r.Outputs.empty() ? shownOutput(r.OutputPath) : std::string();
            for (const std::string& written : r.Outputs) shown += (shown.empty() ? "" : ", ") + shownOutput(written);
            lines[i] = Line{Outcome::kConverted, fmt::format("{} -> {}", shownOf(item), shown)};
            report.status = "converted";
            if (!r.Outputs.empty()) report.output = reportedOutput(r.Outputs.front());
            // Only --json shows it: no look per file otherwise. Several files count together.
            if (run.json && r.Outputs.empty()) {
              report.bytesOut = sizeOf(outputs[i]);
            } else if (run.json) {
              report.bytesOut = 0;
              for (const std::string& written : r.Outputs) report.bytesOut += std::max<int64_t>(0, sizeOf(written));
            }
          } else if (run.noClobber && r.Err->kind() == ErrorKind::kIO && r.Err->errnum() == EEXIST &&
                     ::lstat(outputs[i].c_str(), &st) == 0) {
            // The output appeared while the run went on; it is kept.
            lines[i] = Line{Outcome::kSkipped,
                            fmt::format("{}: skipped, {} exists", shownOf(item), text::shownName(outputs[i]))};
            report.status = "skipped";
            report.error = "output exists";
          } else {
            lines[i] = Line{Outcome::kFailed, fmt::format("{}: {}", shownOf(item), r.Err->text())};
            report.status = "failed";
            report.error = r.Err->text();
            report.kind = std::string(kindName(r.Err->kind()));
          }
          for (const std::string& warning : r.Warnings)
            lines[i].warnings.push_back(fmt::format("{}: warning: {}", shownOf(item), warning));
          lines[i].report = std::move(report);
        } catch (const std::bad_alloc&) {
          if (onTerminal) progress.ended(i);
          lines[i] = Line{Outcome::kFailed, shownOf(item) + ": out of memory"};
          lines[i].report = FileReport{.input = reportedOf(item), .status = "failed", .error = "out of memory",
                                       .kind = "too-large", .bytesIn = item.size};
        } catch (const std::exception& e) {
          // No thread to be had (std::system_error) or any other refusal: this file fails, the run goes on.
          if (onTerminal) progress.ended(i);
          lines[i] = Line{Outcome::kFailed, shownOf(item) + ": " + e.what()};
          lines[i].report =
              FileReport{.input = reportedOf(item), .status = "failed", .error = e.what(), .bytesIn = item.size};
        }
      },
      [&](size_t j) {
        known[jobItem[j]] = true;
        printReady();
        std::lock_guard<std::timed_mutex> lock(printing);
        if (onTerminal && !ended && printed < count) progress.draw(printed);
      },
      [&] {
        std::lock_guard<std::timed_mutex> lock(printing);
        if (onTerminal && !ended) progress.draw(printed);
      });
  printReady();
  {
    std::lock_guard<std::timed_mutex> lock(printing);
    if (!ended && !teardown::stopping()) {
      ended = true;
      if (onTerminal) progress.clear();
      ps.summary();
    }
  }
  if (interrupted()) awaitInterruptEnd();  // the interrupt's thread prints the summary and ends the process
  return count == 0 || failures > 0 ? 1 : 0;
}

}  // namespace cmd

// The actions the command line starts after it has read its arguments. Each
// returns the exit status; output goes to the given streams.
#pragma once

#include "cmd/batch_list.h"
#include "cmd/settings_file.h"
#include "converter/conversion/conversion.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace cmd {

// --install-ffmpeg.
int handleInstallFFmpeg(std::FILE* out, std::FILE* err);

// --update.
int handleUpdate(std::FILE* out, std::FILE* err);

// What the screen's conversions are given: the settings file's defaults
// (per target, and the default targets per extension) under the command line's.
struct ScreenSettings {
  converter::Settings commandLine;
  SettingsFile file;
  int jobs = 0;  // -j; 0: the processors the process may use
};

// The interactive converter on the expanded paths; returns when the user quits.
int runInteractive(const std::vector<std::string>& paths, const std::string& outputDir, bool recursive,
                   const ScreenSettings& settings, std::FILE* err);

// What a batch run is asked to do.
struct BatchRun {
  std::vector<BatchItem> items;
  std::string outputDir;  // empty: beside each input
  std::string format;     // the --to value as given
  int jobs = 1;
  bool noClobber = false;
  converter::Settings settings;  // every conversion's settings
  // -o: the exact path of the one output ("-": standard output, through
  // `stdoutFile`, a private file copied to standard output after success).
  std::string outputPath;
  std::string stdoutFile;
  bool quiet = false;   // only errors, warnings and the summary
  bool dryRun = false;  // lines and names as a real run, nothing converted
  bool json = false;    // one JSON object per file and a summary object, on standard output
  // --shard K/N: only the items at places K, K+N ... are converted and reported.
  size_t shardK = 0, shardN = 1;
  // --merge: every item joined into the one PDF of `outputPath`, its
  // intermediate files in `scratch`.
  bool merge = false;
  std::string scratch;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// --to FORMAT: every item converted without the screen. Prints "INPUT ->
// OUTPUT" on `out` for each converted file and "INPUT: REASON" on `err` for
// each other item, in list order, each followed on `err` by one "INPUT:
// warning: TEXT" line per warning of its result, then the summary line on
// `err`. Status 1 when any item failed or the list is empty.
// With --json the lines are JSON objects on `out` instead, and no summary
// line is printed. A target that no listed file can become is refused before
// anything runs: "Error: no listed file converts to TARGET", status 2.
int runBatch(const BatchRun& run, std::FILE* out, std::FILE* err);

// --merge: the items joined into one PDF (converter/merge.h). Prints
// "A, B, C -> OUTPUT" on `out` (with --json one object, its "inputs" the
// items), or each item's problem and the failing item's "INPUT: REASON" on
// `err`, then each "INPUT: warning: TEXT" and the summary, which counts the
// items. Status 1 when it failed.
int runMerge(const BatchRun& run, std::FILE* out, std::FILE* err);

// "Converted 3 of 5 files in 1.2s (1 failed, 1 skipped, 1 with warnings)",
// only the non-zero counts in the parentheses (and no parentheses when all
// are zero). `warned` counts files whose result had warnings. The "of"
// count is the files listed (`listed`), at least those counted: a run cut
// short still says how many it was asked to convert.
std::string summaryLine(int converted, int failed, int skipped, int64_t elapsedMs, int warned = 0, int listed = 0);

}  // namespace cmd

// The command line's grammar: the table of flags (from which the usage text,
// the manual page and the shell completion are all made) and the scan of the
// arguments into Options. The scan prints nothing; the caller reports its outcome.
#pragma once

#include "converter/conversion/conversion.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// One flag as the user writes it and as the usage text shows it.
struct Flag {
  std::string_view shortName;  // "-d", or empty
  std::string_view longName;   // "--output-dir"
  std::string_view argument;   // "dir" for a flag that takes a value, else empty
  std::string_view help;       // the usage text's description
  int column;                  // where the description starts in the usage line
  std::string_view details;    // more words for the manual page, or empty
  // The kind of value, for the shell completion: "dir", "file", "format" (a
  // target), "source" (an extension), "number", "sheet" (a sheet or all) or empty.
  std::string_view completes;
};

// Every flag, in the order of the usage text.
std::span<const Flag> flagTable();

// The usage line of one flag: two spaces, the names (and "<argument>"),
// spaces up to its column, the description.
std::string usageLine(const Flag& flag);

// One key binding of the screen as the usage text lists it.
struct Control {
  std::string_view keys;
  std::string_view help;
  int column;  // in character cells
};

// The screen's keys, in the order of the usage text.
std::span<const Control> controlTable();

// The usage text, without a final line feed.
const std::string& usageText();

// --shard K/N: the files at places K, K+N, K+2N ... of the whole list.
struct Shard {
  size_t k = 0, n = 1;
};

// What the arguments ask for.
struct Options {
  std::vector<std::string> paths;  // path arguments in order (not yet expanded)
  std::string outputDir;
  std::string format;  // --to value
  bool batch = false;  // --to was given
  bool install = false;
  bool update = false;
  int jobs = 0;  // 0: not given
  bool recursive = false;
  std::vector<std::string> filesFrom;  // --files-from values, in order
  bool nullSeparated = false;
  bool noClobber = false;
  std::string outputPath;  // -o: the one output's exact path ("-": standard output)
  std::string from;        // --from: the format of standard input
  bool json = false;
  std::optional<Shard> shard;
  bool formats = false;  // --formats: list the catalogue (the one path, if any, is the extension)
  bool quiet = false;
  bool dryRun = false;
  bool noConfig = false;
  bool merge = false;  // --merge: every input joined into the one PDF of -o
  converter::Settings settings;            // the settings flags given
  std::vector<std::string> givenSettings;  // their names, in the order given
};

// The outcome of the scan. For kUnknownFlag `text` is the argument; for
// kUsageError it is the whole message ("Error: ...", no line feed).
struct Scan {
  enum Kind { kRun, kHelp, kVersion, kUnknownFlag, kUsageError } kind = kRun;
  std::string text;
  Options options;
};

// True when the arguments ask for batch mode (--to or -o before any "--"):
// its usage errors end with status 2, the screen's with 1.
bool isBatchRun(std::span<const std::string> args);

// The arguments after the program name, read once from left to right. Help,
// version, an unknown flag or a missing value end the scan at once; the
// batch-only flags without --to are refused after it.
Scan scanArgs(std::span<const std::string> args);

}  // namespace cmd

/*
 * Turns the command-line arguments into Options and builds the usage text from the same table of
 * flags. scanArgs looks each argument up in kFlags, fetches a value when the row names an
 * argument, and acts on the long name; combinations of flags are checked only after the loop, when
 * everything given is known. A new flag therefore needs a row in kFlags and, unless the converter
 * knows it as a setting, a branch in scanArgs. isBatchRun is a separate pass over the raw
 * arguments that uses neither the table nor the scan's result.
 */
#include "cmd/flags.h"

#include "converter/conversion/setting_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace cmd {

namespace {

// The largest value accepted, itself included; the error text of --jobs quotes it.
constexpr int kMaxJobs = 1024;
// 1048576 shards, itself included.
constexpr long kMaxShards = 1 << 20;

// The third field steers the scan as well as the texts: when it is empty the flag takes no
// following word and --flag=value is refused, otherwise a value is required. The order of the rows
// is the order of the usage text.
const Flag kFlags[] = {
    {"-d", "--output-dir", "dir", "Output converted files to this directory", 27,
     "Created with its parents when missing. Without it, each output is written beside its input. With "
     "--recursive, each output keeps its folder relative to the folder argument that contributed the file.",
     "dir"},
    {"", "--install-ffmpeg", "", "Download and install ffmpeg for audio/video", 28,
     "Installs a ready-built ffmpeg into ~/.quarvel/bin unless one is already available.", ""},
    {"", "--update", "", "Update quarvel to the latest version", 28, "", ""},
    {"-h", "--help", "", "Show this help", 27, "", ""},
    {"-v", "--version", "", "Show version", 27, "", ""},
    {"", "--to", "format", "Convert listed files to <format> without the screen", 27,
     "Prints \"INPUT -> OUTPUT\" on standard output for each converted file and \"INPUT: ERROR\" on standard "
     "error for each failure, then a summary line on standard error. The exit status is 1 when any file "
     "failed.",
     "format"},
    {"-j", "--jobs", "n", "Convert up to <n> files at once", 27,
     "With --to and on the screen. The default is the number of processors the process may use. A "
     "conversion through ffmpeg takes up to four of the slots. Result lines come in list order and outputs "
     "are named in list order whatever <n> is.",
     "number"},
    {"-r", "--recursive", "", "Include files in subfolders", 27,
     "A folder then contributes its supported files at every depth, in byte order of their paths; links to "
     "folders are not followed and hidden folders are skipped.",
     ""},
    {"", "--files-from", "file", "Also read paths from <file> (- for standard input)", 27,
     "One path per line; empty lines are skipped. The paths join those of the command line, after them.",
     "file"},
    {"-0", "--null", "", "Paths in --files-from end with NUL, not line feed", 27,
     "For lists made by find -print0.", ""},
    {"-n", "--no-clobber", "", "Keep outputs that already exist (with --to)", 27,
     "Such a file is reported as \"INPUT: skipped, OUTPUT exists\" and does not count as a failure.", ""},
    {"-o", "--output", "path", "Write the one output exactly at <path> (- for stdout)", 27,
     "For a run of one input. Its folder must exist. The target is --to's, or else <path>'s extension. "
     "With - the output goes to standard output once the conversion has succeeded (a failure writes nothing "
     "there), and the result line to standard error; a binary target is refused when standard output is a "
     "terminal. Example: quarvel - --from json --to yaml -o - < data.json",
     "file"},
    {"", "--from", "format", "The format of standard input, read from the path -", 27,
     "Without it, the content tells images, PDF and the zip-based office formats apart; text formats need "
     "it. The output of standard input is named stdin.FORMAT unless -o names it. Example: "
     "curl -s URL | quarvel - --from csv --to json -o -",
     "source"},
    {"", "--json", "", "Report one JSON object per file, then a summary", 27,
     "Each line: {\"input\", \"output\", \"status\" (converted, failed or skipped), \"error\", \"kind\", "
     "\"bytes_in\", \"bytes_out\", \"seconds\", \"warnings\"}; the last line {\"summary\": {...}}. A byte "
     "of a name that is not UTF-8 is written as \\udcXX, as Python's surrogateescape reads it back. Example: "
     "quarvel *.png --to webp --json > report.ndjson",
     ""},
    {"", "--shard", "k/n", "Convert only the files at places k, k+n, k+2n ...", 27,
     "The whole list is named first, so every shard gives the outputs the names an unsharded run gives; "
     "n processes with k = 0 .. n-1 convert every file once. Example: quarvel -r in -d out --to webp "
     "--shard $SLURM_ARRAY_TASK_ID/16 -n --json",
     "number"},
    {"", "--formats", "", "List the formats and their targets (--formats EXT: one)", 27,
     "One line per extension: the extension, a colon, its targets in the screen's order, the default first. "
     "Takes no paths.",
     ""},
    {"-q", "--quiet", "", "Print only errors, warnings and the summary", 27,
     "Converted and skipped files are counted in the summary, not listed.", ""},
    {"", "--dry-run", "", "Print what would be converted to what; write nothing", 27,
     "Names are reserved as a real run would reserve them; no folder is created.", ""},
    {"", "--quality", "n", "Quality 1-100 for JPEG, WebP, AVIF, audio, video", 27,
     "Higher is better. JPEG and WebP take it as it is, AVIF as its quantizers, audio and video through the "
     "quality table of the README (CRF, VBR level or bitrate per codec). Without it each target keeps its "
     "default: JPEG 92, WebP 90, AVIF 56, mp4/mkv/mov 55, webm 52, avi 87, mp3 78, aac/m4a 75, ogg 60, "
     "opus 50. Example: quarvel *.jpg --to webp --quality 80",
     "number"},
    {"", "--lossless", "", "Lossless WebP and AVIF", 27,
     "WebP's lossless mode, or AVIF in 4:4:4 with the identity matrix at quantizer 0: the pixels come back "
     "exactly. Example: quarvel shot.png --to webp --lossless",
     ""},
    {"", "--resize", "geometry", "Resize images and video: W, xH, WxH, WxH! or N%", 27,
     "W, xH and WxH fit the picture inside that width, height or box, keeping its aspect ratio and never "
     "enlarging it; WxH! gives exactly that size; N% scales both sides by N percent. Lanczos-3 resampling "
     "for images (a JPEG is decoded at a smaller scale first where that still covers the size); video "
     "through ffmpeg's scale filter, each side made even. Example: quarvel *.png --to jpg --resize 1920x1080",
     ""},
    {"", "--strip", "", "Write no metadata (EXIF, XMP, tags, chapters) into the outputs", 27,
     "Images carry their input's EXIF (GPS position included) and XMP by default; with --strip they carry "
     "none. Audio and video lose ffmpeg's copied tags and chapters (-map_metadata -1).",
     ""},
    {"", "--keep-dates", "", "Give each output its input's modification time", 27,
     "The access and modification times of the input, as touch -r sets them; a time that cannot be set is "
     "a warning.",
     ""},
    {"", "--sheet", "name|n|all", "Workbook sheet to convert: a name, a number, or all", 27,
     "A sheet by its name or by its number from 1; an unknown one fails and lists the workbook's sheets. "
     "all: XLSX and ODS keep every sheet, JSON and YAML write an object keyed by sheet name, TOML an array "
     "of tables per sheet, XML a sheet element per sheet, HTML a table per sheet under its name, SQL the "
     "rows of each sheet into a table of its name, txt a section per sheet; CSV, TSV and NDJSON write one "
     "file per sheet, BOOK-SHEET.EXT (so not with -o). Without it a target of one table gets the first "
     "sheet and says so. Example: quarvel book.xlsx --to csv --sheet all",
     "sheet"},
    {"", "--delimiter", "c", "Field separator of CSV and TSV inputs", 27,
     "One ASCII character, or tab (also written \\t). Without it a TSV input is split at tabs and a CSV input "
     "at commas, or, when its first line holds none, at the semicolons, tabs or bars its first lines hold. "
     "Example: quarvel export.csv --to json --delimiter ';'",
     ""},
    {"", "--pages", "pages", "Only these pages or frames: all, N, A-B, A,B,...", 27,
     "Counted from 1; a list of numbers and ranges such as 1-3,5 chooses those pages, in their order in the "
     "file, each once. A page past the last fails naming the input's page count. A PDF's pages drawn as "
     "pictures give one file a page, NAME-P.EXT (one page: NAME.EXT), or one multi-page TIFF; so do an "
     "animation's frames and a TIFF's pages, which become one animation of those chosen in a GIF, WebP or "
     "AVIF. Example: "
     "quarvel report.pdf --to png --pages 2-3",
     "number"},
    {"", "--dpi", "n", "Resolution of PDF pages drawn as pictures (150)", 27,
     "A whole number from 1 to 2400: a letter page at 150 DPI is 1275 x 1650 pixels. --resize, when given, "
     "sets the size instead. Example: quarvel slides.pdf --to jpg --dpi 72",
     "number"},
    {"", "--page-size", "size", "Pictures made PDF pages on a4 or letter pages", 27,
     "Each picture fitted inside the page, keeping its aspect ratio, and centred; without it a page is the "
     "picture's own size at its stated resolution (else 96 DPI). Example: quarvel scans/*.jpg --to pdf "
     "--page-size a4",
     ""},
    {"", "--merge", "", "Join the inputs into one PDF (with --to pdf and -o)", 27,
     "Every input that can become PDF pages, in list order: a PDF's pages copied as they are (never drawn "
     "again), an image or a document through its own pdf target first. --pages chooses the pages of each. "
     "One input that fails fails the merge and nothing is written; the result line names the inputs. A PDF "
     "with --to pdf and --pages alone is split into a new PDF of those pages. Example: quarvel --merge "
     "cover.png report.pdf notes.md -o all.pdf",
     ""},
    {"", "--no-config", "", "Ignore the settings file", 27,
     "The settings file is $XDG_CONFIG_HOME/quarvel/config.toml (else ~/.config/quarvel/config.toml).", ""},
};

// The columns count character cells, not bytes, because the arrows take three bytes each in UTF-8.
const Control kControls[] = {
    {"\u2191/\u2193 or j/k", "Navigate files", 26},
    {"\u2190/\u2192 or h/l", "Change target format", 26},
    {"space", "Toggle file selection", 27},
    {"a", "Select / deselect all", 27},
    {"c or enter", "Start conversion", 27},
    {"d", "Remove file from list", 27},
    {"?", "Toggle help", 27},
    {"q or ctrl+c", "Quit", 27},
};

// Character cells of a UTF-8 text whose characters are all one cell wide.
int cellsOf(std::string_view text) {
  // Counts the bytes that do not continue a character, that is, those not of the form 10xxxxxx.
  // The up arrow is E2 86 91, of which only E2 counts.
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Matches whole words only: short flags are not bundled, so -rn is unknown rather than -r and -n,
// and -j4 is not -j 4. The test for an empty short name keeps an empty argument from matching a
// row that has none. The pointer leads into the static table, so it stays valid.
const Flag* findFlag(std::string_view arg) {
  for (const Flag& f : kFlags)
    if (arg == f.longName || (!f.shortName.empty() && arg == f.shortName)) return &f;
  return nullptr;
}

// The value of --jobs, or 0 when it is not a whole number in range.
int parseJobs(const std::string& text) {
  // Zero can stand for failure because the range starts at 1. from_chars stops at the first
  // character that is no digit, so comparing end with the end of the text refuses "8x", and a
  // number too large for an int is reported through ec.
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') return 0;
  return n >= 1 && n <= kMaxJobs ? n : 0;
}

// K/N of --shard, or false when it is not two whole numbers with 0 <= K < N.
bool parseShard(const std::string& text, Shard& shard) {
  // Splits at the first slash; "1/2/3" then fails because its second part, "2/3", is not read to
  // its end.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // Both signs are refused outright, so even "-0/4" is no shard. As k cannot be negative, the
  // later casts to size_t cannot wrap.
  auto whole = [](std::string_view part, long& n) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty() && part[0] != '+' && part[0] != '-';
  };
  long k = 0, n = 0;
  if (!whole(std::string_view(text).substr(0, slash), k) || !whole(std::string_view(text).substr(slash + 1), n))
    return false;
  // Places count from 0, so 3/4 is the last of four shards and 4/4 is refused. shard is written
  // only after all checks have passed.
  if (n < 1 || n > kMaxShards || k >= n) return false;
  shard = Shard{static_cast<size_t>(k), static_cast<size_t>(n)};
  return true;
}

}  // namespace

// Looks at the raw words, so it gives an answer even for arguments on which scanArgs stops with an
// error.
bool isBatchRun(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    // There is no test for "-o=" because scanArgs joins a value with = only to flags that begin
    // with two hyphens.
    if (arg == "--to" || arg.starts_with("--to=") || arg == "-o" || arg == "--output" || arg.starts_with("--output="))
      return true;
  }
  return false;
}

std::span<const Flag> flagTable() { return kFlags; }

std::span<const Control> controlTable() { return kControls; }

std::string usageLine(const Flag& flag) {
  std::string line = "  ";
  if (!flag.shortName.empty()) line += fmt::format("{}, ", flag.shortName);
  line += flag.longName;
  if (!flag.argument.empty()) line += fmt::format(" <{}>", flag.argument);
  // "  -d, --output-dir <dir>" is 24 characters long, so column 27 adds three spaces. A line that
  // already reaches its column gets none, so the column must lie beyond the width of the names.
  // Counting bytes is enough here, as the names and arguments in the table are ASCII.
  if (static_cast<int>(line.size()) < flag.column) line.append(static_cast<size_t>(flag.column) - line.size(), ' ');
  line += flag.help;
  return line;
}

const std::string& usageText() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::string text = [] {
    std::string t =
        "quarvel - Universal file converter\n"
        "\n"
        "Usage:\n"
        "  quarvel [files...]              Convert files interactively\n"
        "  quarvel *.png                   Convert all PNG files\n"
        "  quarvel ./photos/               Convert all files in directory\n"
        "  quarvel file.csv -d ./output/   Output to specific directory\n"
        "\n"
        "Flags:\n";
    for (const Flag& f : kFlags) t += usageLine(f) + "\n";
    t += "\nInteractive Controls:";
    for (const Control& c : kControls) {
      std::string line = fmt::format("  {}", c.keys);
      line.append(static_cast<size_t>(std::max(c.column - cellsOf(line), 1)), ' ');
      // The line feed goes before each row instead of after it, which leaves the text without a
      // final one.
      t += "\n" + line + std::string(c.help);
    }
    return t;
  }();
  return text;
}

// Because the first stopping argument decides, "-h --bogus" gives help while "--bogus -h" reports
// the unknown flag. Options read before the stop stay in the result. Of a repeated flag such as
// --to or --jobs the last value counts, whereas paths and --files-from values add up.
Scan scanArgs(std::span<const std::string> args) {
  Scan scan;
  Options& o = scan.options;
  // Marks the shared scan as failed and returns a copy of it, so a check can end the whole scan
  // with a single return statement.
  auto usageError = [&](std::string text) {
    scan.kind = Scan::kUsageError;
    scan.text = std::move(text);
    return scan;
  };
  bool pathsOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone is standard input, a path.
    if (pathsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      // A path does not end the reading of flags, so both may be mixed. An empty argument is kept
      // as a path too.
      o.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Only the first "--" is a marker; a second one is taken as a path by the branch above.
      pathsOnly = true;
      continue;
    }
    // --flag=value for a long flag that takes a value.
    std::string_view written = arg;
    // Declared outside the if because value points into it until the end of this turn of the loop.
    std::optional<std::string> joined;
    // Splits at the first =, so --output=a=b names the path a=b. A short flag is left whole, and
    // -d=x ends as an unknown flag.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      written = std::string_view(arg).substr(0, eq);
      joined = arg.substr(eq + 1);
    }
    const Flag* flag = findFlag(written);
    if (!flag) {
      scan.kind = Scan::kUnknownFlag;
      // The whole argument is reported, with any =value still attached.
      scan.text = arg;
      return scan;
    }
    // From here on only the long name is compared, so the short and long forms share one branch.
    const std::string_view name = flag->longName;
    // Stands before the help and version tests, so --help=x is an error and shows no help.
    if (joined && flag->argument.empty()) return usageError(fmt::format("Error: {} takes no value", name));
    if (name == "--help") {
      scan.kind = Scan::kHelp;
      return scan;
    }
    if (name == "--version") {
      scan.kind = Scan::kVersion;
      return scan;
    }
    // Stays null exactly for the flags that take no value. The branches of value flags below
    // dereference it without a test, so each of them relies on its row in kFlags naming an
    // argument.
    const std::string* value = nullptr;
    if (joined) {
      value = &*joined;
    } else if (!flag->argument.empty()) {
      if (i + 1 >= args.size()) {
        // The short form's message stands for both forms, as it always has for -d.
        if (name == "--output-dir") return usageError("Error: -d requires a directory argument");
        std::string_view kind = name == "--to" || name == "--from" ? "a format"
                                : name == "--jobs"                 ? "a number"
                                : name == "--shard"                ? "a K/N"
                                : name == "--output"               ? "a path"
                                                                   : "a file";
        return usageError(fmt::format("Error: {} requires {} argument", name, kind));
      }
      // Takes the next word whatever it looks like, which is what lets "-o -" mean standard
      // output; "-d -r" likewise names a folder called -r. Advancing i keeps the value from being
      // read again as a path or a flag.
      value = &args[++i];
    }
    if (name == "--install-ffmpeg") {
      o.install = true;
    } else if (name == "--update") {
      o.update = true;
    } else if (name == "--output-dir") {
      o.outputDir = *value;
    } else if (name == "--to") {
      // "--to .webp" means webp.
      o.format = value->starts_with('.') ? value->substr(1) : *value;
      // Tested after the dot is removed, so "--to ." is refused just like "--to=". Only one dot is
      // dropped.
      if (o.format.empty()) return usageError("Error: --to requires a format argument");
      o.batch = true;
    } else if (name == "--jobs") {
      o.jobs = parseJobs(*value);
      // Zero covers both unreadable text and a number out of range, so "0", "1025" and "abc" get
      // the same message. Options therefore holds 0 only when the flag was not given.
      if (o.jobs == 0)
        return usageError(fmt::format("Error: --jobs requires a number from 1 to {}, not \"{}\"", kMaxJobs, *value));
    } else if (name == "--recursive") {
      o.recursive = true;
    } else if (name == "--files-from") {
      if (value->empty()) return usageError("Error: --files-from requires a file argument");
      o.filesFrom.push_back(*value);
    } else if (name == "--null") {
      o.nullSeparated = true;
    } else if (name == "--no-clobber") {
      o.noClobber = true;
    } else if (name == "--output") {
      if (value->empty()) return usageError("Error: --output requires a path argument");
      o.outputPath = *value;
      // -o alone also makes a batch run; format then stays empty, and the target has to come from
      // the extension of the path.
      o.batch = true;
    } else if (name == "--from") {
      o.from = value->starts_with('.') ? value->substr(1) : *value;
      // Unlike --to, this does not turn on batch mode, so --from by itself is refused after the
      // loop.
      if (o.from.empty()) return usageError("Error: --from requires a format argument");
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--shard") {
      Shard shard;
      if (!parseShard(*value, shard))
        return usageError(fmt::format("Error: --shard requires K/N with 0 <= K < N, not \"{}\"", *value));
      // The optional tells "not given" apart from 0/1, which is a valid shard holding the whole
      // list.
      o.shard = shard;
    } else if (name == "--formats") {
      o.formats = true;
    } else if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--dry-run") {
      o.dryRun = true;
    } else if (name == "--merge") {
      o.merge = true;
    } else if (name == "--no-config") {
      o.noConfig = true;
    } else if (converter::isSetting(name.substr(2))) {
      // substr(2) drops the two hyphens, so --quality is looked up as "quality"; a setting without
      // a value, such as --strip, passes an empty text. Flags with a branch of their own must come
      // earlier in this chain. A row that has neither a branch nor a setting of its name is
      // accepted without any effect.
      Status applied = converter::applySetting(o.settings, name.substr(2), value ? std::string_view(*value) : "");
      if (!applied) return usageError("Error: " + applied.error().text());
      // Reached only when the setting was accepted; a flag given twice is listed twice.
      o.givenSettings.emplace_back(name.substr(2));
    }
  }
  // Returning here skips the batch checks, so "--update --json" is not refused. Errors found
  // inside the loop still come first.
  if (o.install || o.update) return scan;  // the maintenance actions ignore the rest
  // Also stands before the batch checks, because listing the formats needs no --to. The one path
  // allowed is the extension to list.
  if (o.formats) {
    if (o.paths.size() > 1) return usageError("Error: --formats takes at most one extension and no paths");
    return scan;
  }
  // These flags have no meaning on the screen. --jobs, --recursive, --output-dir and the settings
  // are not tested, so they pass without --to. When several flags are misplaced, only the first
  // one tested is reported.
  if (!o.batch) {
    if (!o.filesFrom.empty()) return usageError("Error: --files-from requires --to");
    if (o.nullSeparated) return usageError("Error: --null requires --to");
    if (o.noClobber) return usageError("Error: --no-clobber requires --to");
    if (o.merge) return usageError("Error: --merge requires -o OUTPUT.pdf");
    // The last case of the chain stands for --from, so a flag added to this list needs a case of
    // its own before it.
    for (std::string_view flag : {"--json", "--shard", "--quiet", "--dry-run", "--from"}) {
      const bool given = flag == "--json" ? o.json : flag == "--shard" ? o.shard.has_value()
                         : flag == "--quiet" ? o.quiet : flag == "--dry-run" ? o.dryRun : !o.from.empty();
      if (given) return usageError(fmt::format("Error: {} requires --to", flag));
    }
    // Also catches a "-" written after "--", since both end up in paths; a file of that name can
    // be given as ./- instead.
    for (const std::string& path : o.paths)
      if (path == "-") return usageError("Error: - (standard input) requires --to or -o; the screen cannot read it");
  }
  return scan;
}

}  // namespace cmd

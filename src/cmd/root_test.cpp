/*
 * Runs command lines through one helper and compares the exit status and both output streams with
 * the expected text. The usage text is pinned by calling `cmd::usageText()` directly, and a table
 * then drives the argument rules and their error messages. The later tests look at the folders
 * `-d` makes and at how batch mode reports inputs it cannot convert. Each test has its own scratch
 * folder, and the relative names in the arguments refer to entries in it.
 */
#include "cmd/root.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testing_support::runQuarvel;
using testing_support::ScratchDir;

// The streams are kept apart because the tests check which of the two a message went to, not only
// its wording.
struct RunResult {
  int status;
  std::string out, err;
};

// `cwd` is the folder that relative arguments such as `a.json` or `out2/deep` are resolved in.
RunResult quarvel(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  r.status = runQuarvel(args, cwd, &r.out, &r.err);
  return r;
}

// Fixes the wording, order and column spacing of the usage text, so a change to any flag's help
// has to be made here too.
TEST(CommandLine, UsageIsExact) {
  const std::string& usage = cmd::usageText();
  // The text holds no final line feed because `printUsage` adds it. A line feed added to the text
  // itself would make this count 49 and leave a blank line after the printed usage.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 48);  // 49 lines, none after the last
  EXPECT_EQ(usage.substr(0, 35), "quarvel - Universal file converter\n");
  // The flag block is searched for as one string, so a flag added, moved or respaced anywhere
  // inside it fails. The closing blank line also pins `--no-config` as the last flag.
  EXPECT_NE(usage.find("Flags:\n"
                       "  -d, --output-dir <dir>   Output converted files to this directory\n"
                       "  --install-ffmpeg          Download and install ffmpeg for audio/video\n"
                       "  --update                  Update quarvel to the latest version\n"
                       "  -h, --help               Show this help\n"
                       "  -v, --version            Show version\n"
                       "  --to <format>            Convert listed files to <format> without the screen\n"
                       "  -j, --jobs <n>           Convert up to <n> files at once\n"
                       "  -r, --recursive          Include files in subfolders\n"
                       "  --files-from <file>      Also read paths from <file> (- for standard input)\n"
                       "  -0, --null               Paths in --files-from end with NUL, not line feed\n"
                       "  -n, --no-clobber         Keep outputs that already exist (with --to)\n"
                       "  -o, --output <path>      Write the one output exactly at <path> (- for stdout)\n"
                       "  --from <format>          The format of standard input, read from the path -\n"
                       "  --json                   Report one JSON object per file, then a summary\n"
                       "  --shard <k/n>            Convert only the files at places k, k+n, k+2n ...\n"
                       "  --formats                List the formats and their targets (--formats EXT: one)\n"
                       "  -q, --quiet              Print only errors, warnings and the summary\n"
                       "  --dry-run                Print what would be converted to what; write nothing\n"
                       "  --quality <n>            Quality 1-100 for JPEG, WebP, AVIF, audio, video\n"
                       "  --lossless               Lossless WebP and AVIF\n"
                       "  --resize <geometry>      Resize images and video: W, xH, WxH, WxH! or N%\n"
                       "  --strip                  Write no metadata (EXIF, XMP, tags, chapters) into the outputs\n"
                       "  --keep-dates             Give each output its input's modification time\n"
                       "  --sheet <name|n|all>     Workbook sheet to convert: a name, a number, or all\n"
                       "  --delimiter <c>          Field separator of CSV and TSV inputs\n"
                       "  --pages <pages>          Only these pages or frames: all, N, A-B, A,B,...\n"
                       "  --dpi <n>                Resolution of PDF pages drawn as pictures (150)\n"
                       "  --page-size <size>       Pictures made PDF pages on a4 or letter pages\n"
                       "  --merge                  Join the inputs into one PDF (with --to pdf and -o)\n"
                       "  --no-config              Ignore the settings file\n\n"),
            std::string::npos);
  // The escaped bytes are the UTF-8 encodings of the up and down arrows, three bytes each.
  EXPECT_NE(usage.find("  \xE2\x86\x91/\xE2\x86\x93 or j/k              Navigate files\n"), std::string::npos);
  // The last 31 bytes are 2 of indent, 11 of keys, 14 of padding and 4 for `Quit`, which also
  // shows that nothing follows the final line.
  EXPECT_EQ(usage.substr(usage.size() - 31), "  q or ctrl+c              Quit");
}

// One table covers what the scan decides and what `run` does with it. The first of `-h` and an
// unknown flag wins, while `--update -v` prints the version because `run` handles the scan's kind
// before it looks at `install` or `update`.
TEST(CommandLine, ScanRules) {
  ScratchDir dir;
  // `run` prints the usage through `printUsage`, so the expected output is the text plus one line
  // feed.
  const std::string usage = cmd::usageText() + "\n";
  // The status of a usage error depends on the whole command line: `-j 0 a.png` ends with 1, but
  // `-j 0 --to json` ends with 2 although `--to` comes after the bad value. A list that cannot be
  // read ends with 1 even in batch mode, since that is a failed read and not a usage error. Rows
  // expecting "standard input is not a terminal" show that the arguments were accepted and the run
  // got as far as opening the screen. The version rows must change together with
  // `platform::kVersion`.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-h", "--bogus"}, 0, usage, ""},
      {{"--bogus", "-h"}, 1, usage, "Unknown flag: --bogus\n"},
      {{"--update", "-v"}, 0, "quarvel v0.1.6\n", ""},
      {{"--version"}, 0, "quarvel v0.1.6\n", ""},
      {{"-d"}, 1, "", "Error: -d requires a directory argument\n"},
      {{"a.png", "--output-dir"}, 1, "", "Error: -d requires a directory argument\n"},
      {{"-dout"}, 1, usage, "Unknown flag: -dout\n"},
      {{"-hv"}, 1, usage, "Unknown flag: -hv\n"},
      {{"--recursive=yes"}, 1, "", "Error: --recursive takes no value\n"},
      // "-" is standard input, which the screen cannot read.
      {{"-"}, 1, "", "Error: - (standard input) requires --to or -o; the screen cannot read it\n"},
      {{"--", "--bogus", "-h"}, 1, "", "Error: standard input is not a terminal\n"},  // paths after "--"
      {{"--output-dir=out"}, 1, "", "Error: standard input is not a terminal\n"},    // --flag=value
      {{"--json", "a.png"}, 1, "", "Error: --json requires --to\n"},
      {{"-j", "2", "a.png"}, 1, "", "Error: standard input is not a terminal\n"},  // the screen takes -j
      {{"-j", "0", "a.png"}, 1, "", "Error: --jobs requires a number from 1 to 1024, not \"0\"\n"},
      {{"--files-from", "list"}, 1, "", "Error: --files-from requires --to\n"},
      {{"-0"}, 1, "", "Error: --null requires --to\n"},
      {{"--no-clobber", "-r"}, 1, "", "Error: --no-clobber requires --to\n"},
      // Usage errors of batch mode end with status 2.
      {{"--to"}, 2, "", "Error: --to requires a format argument\n"},
      {{"--to=json", "--bogus"}, 2, usage, "Unknown flag: --bogus\n"},
      {{"-j", "0", "--to", "json"}, 2, "", "Error: --jobs requires a number from 1 to 1024, not \"0\"\n"},
      {{"--jobs=-3", "--to", "json"}, 2, "", "Error: --jobs requires a number from 1 to 1024, not \"-3\"\n"},
      {{"-j", "abc", "--to", "json"}, 2, "", "Error: --jobs requires a number from 1 to 1024, not \"abc\"\n"},
      {{"-j", "1025", "--to", "json"}, 2, "", "Error: --jobs requires a number from 1 to 1024, not \"1025\"\n"},
      {{"--to", "json", "-j"}, 2, "", "Error: --jobs requires a number argument\n"},
      {{"--to", "json", "--files-from"}, 2, "", "Error: --files-from requires a file argument\n"},
      {{"--files-from", "", "--to", "json"}, 2, "", "Error: --files-from requires a file argument\n"},
      {{"--files-from", "nothere", "--to", "json"}, 1, "",
       "Error: --files-from: open nothere: No such file or directory\n"},
      {{"--files-from", ".", "--to", "json"}, 1, "", "Error: --files-from: read .: Is a directory\n"},
      {{"--shard", "4/4", "--to", "json", "a.json"}, 2, "", "Error: --shard requires K/N with 0 <= K < N, not \"4/4\"\n"},
      {{"--shard=1", "--to", "json", "a.json"}, 2, "", "Error: --shard requires K/N with 0 <= K < N, not \"1\"\n"},
  };
  // All rows share one folder, and `--output-dir=out` leaves `out` behind in it, so a new row must
  // not count on an empty folder. The expected error text labels a failure, as the rows have no
  // names.
  for (auto& c : cases) {
    RunResult r = quarvel(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, c.out) << c.err;
    EXPECT_EQ(r.err, c.err) << c.err;
  }
}

// A repeated `-d` replaces the earlier value before any folder is made, so only the last one
// appears on disk, together with its missing parents.
TEST(CommandLine, OutputDirectoryIsCreatedForTheLastDFlag) {
  ScratchDir dir;
  // This file is the input of the first run and the obstacle in the last one, where a folder is
  // asked for beneath it.
  dir.write("a.json", "{}");
  RunResult r = quarvel({"a.json", "-d", "out", "-d", "out2/deep", "--to", "yaml"}, dir.path());
  struct stat st{};
  // A nonzero result from `stat` means the folder named by the first `-d` was not created.
  EXPECT_NE(stat(dir.file("out").c_str(), &st), 0);
  ASSERT_EQ(stat(dir.file("out2/deep").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // -d then -h: -h is a folder name, not a flag
  r = quarvel({"-d", "-h", "--to", "json"}, dir.path());
  // No input is named here, yet the folder exists, because `run` makes the output folder before
  // batch mode checks for inputs.
  EXPECT_EQ(stat(dir.file("-h").c_str(), &st), 0);
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
  // a folder cannot be made inside a file
  r = quarvel({"-d", "a.json/x", "--to", "json"}, dir.path());
  // A folder that cannot be made ends with 1, not with batch mode's usage status 2.
  EXPECT_EQ(r.status, 1);
  // The message names `a.json`, the part of the path that is a file, and not the full `a.json/x`.
  EXPECT_EQ(r.err, "Error creating output directory: mkdir " + std::string("a.json") + ": Not a directory\n");
}

// Covers batch runs whose arguments are valid but whose inputs cannot be converted; these end with
// 1.
TEST(CommandLine, BatchReportsEachFile) {
  ScratchDir dir;
  dir.write("a.gz", "");
  // A single `x` is not a PNG image, so the extension is accepted and the failure comes from the
  // conversion.
  dir.write("b.png", "x");
  dir.write("notes.txt", "x");
  // Nothing supported in the list: status 1, nothing printed.
  RunResult none = quarvel({"--to", "json", "a.gz", "missing.json"}, dir.path());
  // Two paths were named, so this is not the "no input files" usage error, which would end with 2.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // A failing file is reported on standard error as INPUT: ERROR.
  RunResult bad = quarvel({"--to", "jpg", "b.png"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // `rfind` with position 0 matches only at the start, so this is a prefix test. The reason after
  // the colon is left open.
  EXPECT_EQ(bad.err.rfind("b.png: ", 0), 0u) << bad.err;
}

}  // namespace

// Batch mode end to end: the program run on scratch folders with --to.
#include "cmd/actions.h"
#include "cmd/path_list.h"
#include "converter/converter.h"

#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ScratchDir;

struct RunResult {
  int status;
  // `err` has its elapsed time masked; `out` is kept as printed.
  std::string out, err;
};

// The run's outputs, with the summary's elapsed time written as "T".
RunResult quarvel(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& stdinPath = "/dev/null") {
  RunResult r;
  // With the default /dev/null, a run that reads standard input meets its end at once instead of
  // waiting.
  r.status = testing_support::runQuarvel(args, cwd, &r.out, &r.err, stdinPath);
  // Timings vary from run to run. The character class covers forms such as "850ms", "4.2s" and
  // "1m3.05s", and stops at the space or line feed after them.
  r.err = std::regex_replace(r.err, std::regex("(Converted \\d+ of \\d+ files in )[0-9.hms]+"), "$1T");
  return r;
}

TEST(BatchSummary, CountsOnlyWhatHappened) {
  struct Case {
    int converted, failed, skipped;
    int64_t ms;
    std::string line;
  } cases[] = {
      {3, 0, 0, 850, "Converted 3 of 3 files in 850ms"},
      {1, 2, 0, 4200, "Converted 1 of 3 files in 4.2s (2 failed)"},
      {0, 0, 1, 63050, "Converted 0 of 1 files in 1m3.05s (1 skipped)"},
      {2, 1, 4, 0, "Converted 2 of 7 files in 0s (1 failed, 4 skipped)"},
  };
  // `listed` is left at 0, so the total is the sum of the three counts: 2 converted, 1 failed and
  // 4 skipped give "of 7".
  for (const Case& c : cases) EXPECT_EQ(cmd::summaryLine(c.converted, c.failed, c.skipped, c.ms), c.line);
  // Warned files are already among the converted or failed ones, so they do not raise the total:
  // it stays 2 here, and 3 below.
  EXPECT_EQ(cmd::summaryLine(2, 0, 0, 5, 1), "Converted 2 of 2 files in 5ms (1 with warnings)");
  EXPECT_EQ(cmd::summaryLine(1, 1, 1, 5, 2), "Converted 1 of 3 files in 5ms (1 failed, 1 skipped, 2 with warnings)");
}

// The whole of a temporary stream.
std::string contentOf(std::FILE* f) {
  // The stream was just written, so it is flushed and taken back to its start before reading.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

// Checks that warnings are printed after their own file's result, that a repeated warning is said
// once, and that a failed file still shows its warnings. runBatch is called directly so that the
// fake conversion set in this process is used.
TEST(Batch, WarningsFollowTheirFilesLine) {
  ScratchDir dir;
  dir.write("a.gif", "x");
  dir.write("b.gif", "x");
  dir.write("c.gif", "x");
  // A fake family: a.gif keeps one frame of several, c.gif fails after
  // dropping something; the settings reach the family with the job.
  std::vector<std::string> seen;
  std::mutex seenMutex;  // the fake runs on two jobs at once
  // The fake captures locals by reference, so it has to be removed again before this test returns.
  converter::setConversionForTesting([&](const converter::Conversion& job) -> Status {
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      seen.push_back(job.ext + " -> " + job.target);
    }
    if (job.input.ends_with("a.gif")) {
      job.warn("kept frame 1 of 12");
      job.warn("kept frame 1 of 12");  // said once
      job.warn("loop count dropped");
    }
    if (job.input.ends_with("c.gif")) {
      job.warn("kept page 1 of 2");
      // The warning came before the error; both must reach the output, the error line first.
      return Error("writing output: No space left on device");
    }
    return {};
  });
  cmd::BatchRun run;
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) run.items.push_back({.path = dir.file(name), .name = name});
  run.format = "png";
  run.jobs = 2;
  // A temporary file is no terminal, so runBatch draws no progress line and the text can be
  // compared whole.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = cmd::runBatch(run, out, err);
  converter::setConversionForTesting({});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(seen.size(), 3u);
  // Which job records first is not fixed, but all three files give the same text, so looking at
  // the first entry is enough.
  EXPECT_EQ(seen[0], "gif -> png");
  const std::string a = dir.file("a.gif"), b = dir.file("b.gif"), c = dir.file("c.gif");
  EXPECT_EQ(contentOf(out), fmt::format("{} -> {}\n{} -> {}\n", a, dir.file("a.png"), b, dir.file("b.png")));
  const std::string errText = std::regex_replace(contentOf(err), std::regex("files in [0-9.hms]+"), "files in T");
  // Converted lines went to `out`, so a.gif appears here only through its warnings and b.gif not
  // at all. The summary counts files, not lines: three warning lines from two files give "2 with
  // warnings", one of those files being the failed c.gif.
  EXPECT_EQ(errText, fmt::format("{0}: warning: kept frame 1 of 12\n{0}: warning: loop count dropped\n"
                                 "{1}: writing output: No space left on device\n{1}: warning: kept page 1 of 2\n"
                                 "Converted 2 of 3 files in T (1 failed, 2 with warnings)\n",
                                 a, c));
  std::fclose(out);
  std::fclose(err);
}

// Mixes good and bad arguments in one run. Twelve arguments hold nine paths; the two repeats of
// data.json drop out, which leaves seven items, two converted and five failed. A bad path must not
// keep the others from being converted.
TEST(Batch, EveryNamedPathGetsItsLine) {
  ScratchDir dir;
  dir.write("data.json", "{\"a\": 1}");
  dir.write("a.gz", "x");
  dir.write("README", "x");
  dir.write("-dash.json", "[1]");
  dir.write("folder/notes.gz", "x");  // unknown inside a folder: silently out
  // Missing, unsupported, a glob that matched nothing, a path named twice in
  // two spellings and a name that looks like a flag after "--".
  RunResult r = quarvel({"nothere.csv", "data.json", "a.gz", "README", "*.xyz", "./data.json", "folder", "--to",
                         "yaml", "--", "-dash.json", "data.json"},
                        dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "data.json -> data.yaml\n-dash.json -> -dash.yaml\n");
  // Problems keep list order among themselves. README has no extension, so nothing follows "type:
  // " on its line.
  EXPECT_EQ(r.err,
            "nothere.csv: no such file or directory\n"
            "a.gz: unsupported file type: gz\n"
            "README: unsupported file type: \n"
            "*.xyz: no such file or directory\n"
            "folder: no supported files\n"
            "Converted 2 of 7 files in T (5 failed)\n");
  EXPECT_EQ(dir.read("data.yaml"), "a: 1\n");
  EXPECT_EQ(dir.read("-dash.yaml"), "- 1\n");

  // A folder with nothing to convert says so and fails.
  r = quarvel({"folder", "--to", "yaml"}, dir.path());
  // The only item carries a problem, so runBatch has no file to test against the target and does
  // not return its usage status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "folder: no supported files\nConverted 0 of 1 files in T (1 failed)\n");
}

// With -d, a file's place below the folder argument is repeated under the output folder, while the
// argument's own name is dropped: in/a/b.json goes to out/a/b.yaml, and other/o.json to
// out/o.yaml.
TEST(Batch, RecursiveKeepsTheLayoutUnderTheOutputFolder) {
  ScratchDir dir;
  dir.write("in/b.json", "1");
  dir.write("in/a/b.json", "2");
  dir.write("in/a.json", "3");
  dir.write("in/a/deep/c.json", "4");
  // Files in a hidden folder are left out: 5 must not show up among the results.
  dir.write("in/.hidden/x.json", "5");
  dir.write("in/a/skip.gz", "x");
  dir.write("other/o.json", "6");
  ASSERT_EQ(::symlink("../in", dir.file("in/a/loop").c_str()), 0);  // a link to a folder: not followed

  RunResult r = quarvel({"-r", "in", "other", "-d", "out", "--to", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The order is part of the check: in/a.json comes before the contents of in/a, and those before
  // in/b.json.
  EXPECT_EQ(r.out,
            "in/a.json -> out/a.yaml\n"
            "in/a/b.json -> out/a/b.yaml\n"
            "in/a/deep/c.json -> out/a/deep/c.yaml\n"
            "in/b.json -> out/b.yaml\n"
            "other/o.json -> out/o.yaml\n");
  EXPECT_EQ(r.err, "Converted 5 of 5 files in T\n");
  EXPECT_EQ(dir.read("out/a/deep/c.yaml"), "4\n");
  EXPECT_EQ(dir.read("out/b.yaml"), "1\n");

  // Without -r only the folder's own files; without -d outputs stay beside their inputs.
  r = quarvel({"in", "--to", "toml"}, dir.path());
  // Only the absence of nested paths matters here, so the status and the other lines are left
  // unchecked.
  EXPECT_EQ(r.out.find("in/a/"), std::string::npos) << r.out;
  r = quarvel({"--recursive", "in/a", "--to", "csv"}, dir.path());
  // No -d is given, so the outputs stay in the input's folder and the layout is not rebuilt
  // elsewhere.
  EXPECT_EQ(r.out, "in/a/b.json -> in/a/b.csv\nin/a/deep/c.json -> in/a/deep/c.csv\n");
}

TEST(Batch, NoClobberKeepsExistingOutputs) {
  ScratchDir dir;
  dir.write("a.json", "{\"k\": 1}");
  dir.write("b.json", "{\"k\": 2}");
  dir.write("a.yaml", "old\n");
  RunResult r = quarvel({"-n", "a.json", "b.json", "--to", "yaml"}, dir.path());
  // A skipped file is not a failure, so the status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "b.json -> b.yaml\n");
  EXPECT_EQ(r.err, "a.json: skipped, a.yaml exists\nConverted 1 of 2 files in T (1 skipped)\n");
  EXPECT_EQ(dir.read("a.yaml"), "old\n");
  // Without -n the output is replaced.
  r = quarvel({"a.json", "--to", "yaml"}, dir.path());
  // The same command without -n does replace the file, which shows that the flag alone kept the
  // old content above.
  EXPECT_EQ(dir.read("a.yaml"), "k: 1\n");
}

TEST(Batch, FilesFromJoinsTheCommandLine) {
  ScratchDir dir;
  dir.write("a.json", "1");
  dir.write("b c.json", "2");
  // Covers a CRLF ending, empty lines, a second spelling of a.json and a last entry without a line
  // feed.
  dir.write("lines", "b c.json\r\n\n\na.json\n./a.json\nmissing.json");
  // The length is given because the text holds NUL bytes, at which a plain C string would end. The
  // double NUL makes an empty entry, which must be dropped.
  dir.write("nul", std::string("b c.json\0\0a.json\0", 17));
  // Short enough for the list reader, whose limit is 65536 bytes, but too long for the file
  // system. The failure therefore belongs to this one item, not to the list.
  dir.write("long", std::string(10000, 'x') + ".json\n");

  RunResult r = quarvel({"--to", "csv", "a.json", "--files-from", "lines"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // Command-line paths come before those of the list, so a.json leads although the list names b
  // c.json first.
  EXPECT_EQ(r.out, "a.json -> a.csv\nb c.json -> b c.csv\n");
  EXPECT_EQ(r.err, "missing.json: no such file or directory\nConverted 2 of 3 files in T (1 failed)\n");

  r = quarvel({"--files-from", "-", "-0", "--to", "yaml"}, dir.path(), dir.file("nul"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b c.json -> b c.yaml\na.json -> a.yaml\n");

  r = quarvel({"--files-from", "long", "--to", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(10000, 'x') + ".json: file name too long\nConverted 0 of 1 files in T (1 failed)\n");
}

// Conversions may end in any order with eight jobs, yet names and lines must follow list order.
// The same arguments are run with one job and with eight, and both streams are compared whole.
TEST(Batch, ParallelJobsPrintTheSameLinesAsOneAtATime) {
  ScratchDir dir;
  std::vector<std::string> args{"--to", "yaml", "-d", "out", "missing.json", "a.gz"};
  for (int i = 0; i < 40; ++i) {
    // Sizes that differ a lot, so that jobs finish out of order.
    std::string body = "[";
    // Every fifth file holds 20000 numbers, the others just [0,1,2].
    for (int k = 0; k < (i % 5 == 0 ? 20000 : 3); ++k) body += fmt::format("{}{}", k ? "," : "", k);
    body += "]";
    const std::string name = fmt::format("f{:02}.json", i);
    // Broken for i = 3, 10, 17, 24, 31 and 38: six conversions that fail.
    dir.write("in/" + name, i % 7 == 3 ? "{broken" : body);
    args.push_back("in/" + name);
    if (i % 9 == 0) args.push_back("./in/" + name);  // listed twice
  }
  dir.write("in/f05.csv", "a\n1\n");  // the same output name as f05.json: the later one moves aside
  dir.write("a.gz", "x");
  args.push_back("in/f05.csv");
  std::vector<std::string> seq = args, par = args;
  seq.insert(seq.end(), {"-j", "1"});
  par.insert(par.end(), {"-j", "8"});
  RunResult one = quarvel(seq, dir.path());
  // Read now, because the second run writes to the same output folder.
  const std::string firstYaml = dir.read("out/f01.yaml");
  RunResult eight = quarvel(par, dir.path());
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, one.status);
  // The outputs of the first run already exist here, so equal text also shows that files left from
  // an earlier run do not change the names chosen.
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.err, one.err);
  // f05.json comes earlier in the list and takes out/f05.yaml, so the CSV gets the suffixed name.
  EXPECT_NE(one.out.find("in/f05.csv -> out/f05_converted.yaml\n"), std::string::npos) << one.out;
  // 40 JSON files, one CSV, missing.json and a.gz make 43 after the repeats are dropped. The six
  // broken files and the last two named fail, which leaves 35.
  EXPECT_NE(one.err.find("Converted 35 of 43 files in T (8 failed)"), std::string::npos) << one.err;
  EXPECT_EQ(dir.read("out/f01.yaml"), firstYaml);
  // -n with many jobs: every output now exists, so nothing is written.
  RunResult kept = quarvel({"-n", "-j", "8", "-d", "out", "in", "--to", "yaml"}, dir.path());
  EXPECT_EQ(kept.out, "");
  // The two lines are matched as one piece of text, so they must be adjacent and in order.
  EXPECT_NE(kept.err.find("in/f00.json: skipped, out/f00.yaml exists\nin/f01.json: skipped, out/f01.yaml exists\n"),
            std::string::npos)
      << kept.err;
}

// Entries end at a line feed, or at a NUL when `nul` is set; then a line feed belongs to the name.
// Empty entries vanish. The last case sits exactly on the length limit and shows that the carriage
// return does not count towards it.
TEST(PathList, EntriesAndBounds) {
  struct Case {
    std::string input;
    bool nul;
    std::vector<std::string> entries;
  } cases[] = {
      {"a\nb\r\n\r\n\nc", false, {"a", "b", "c"}},
      {"a\r\rb\n", false, {"a\r\rb"}},  // only the carriage return before the line feed goes
      {std::string("a\nb\0c\0\0", 7), true, {"a\nb", "c"}},
      {"", false, {}},
      {std::string(cmd::kMaxListEntry, 'p') + "\r\n", false, {std::string(cmd::kMaxListEntry, 'p')}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    Expected<std::vector<std::string>> list = cmd::readPathList(dir.write("list", c.input), c.nul);
    // The list may be read only on success, so a failure has to end the test here.
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, c.entries);
  }
  // One byte over the limit makes the whole list an error instead of cutting or dropping the
  // entry.
  dir.write("huge", std::string(cmd::kMaxListEntry + 1, 'p'));
  Expected<std::vector<std::string>> huge = cmd::readPathList(dir.file("huge"), false);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), dir.file("huge") + ": an entry is longer than 65536 bytes");
}

}  // namespace

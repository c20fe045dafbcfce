// Batch mode in pipelines and schedulers: standard input and output, exact
// output paths, the JSON report, shards, and the edges of the command line.
#include "process/process.h"
#include "testing/pty.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

// posix_spawn takes the child's environment as an argument, and passing this one hands on the
// TMPDIR that ScopedEnv sets below.
extern char** environ;

namespace {

using testing_support::ScratchDir;

// The two streams are kept apart because the tests check which one a line lands on: data and "a ->
// b" lines on one, errors and the closing count on the other.
struct RunResult {
  int status;
  std::string out, err;
};

// Input comes from /dev/null unless a path is given, so a run that reads standard input by
// surprise meets its end at once instead of blocking the test.
RunResult quarvel(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdinPath = "/dev/null") {
  RunResult r;
  r.status = testing_support::runQuarvel(args, cwd, &r.out, &r.err, stdinPath);
  // The elapsed time differs from run to run, so "Converted 1 of 1 files in 0.12s" becomes
  // "Converted 1 of 1 files in T". The pattern starts at " files in " so that it also covers the
  // "Would convert" line of a dry run.
  r.err = std::regex_replace(r.err, std::regex("( files in )[0-9.hms]+"), "$1T");
  return r;
}

// Each piped result is compared with what an ordinary conversion of the same input leaves in a
// file, so no expected bytes are spelled out here.
TEST(Pipes, StandardInputAndOutputGiveTheFilesBytes) {
  ScratchDir dir;
  dir.write("a.json", "{\"name\": \"\xCE\xB1\", \"n\": [1, 2.5, null]}");
  // Makes a.yaml, the reference for the piped run below.
  ASSERT_EQ(quarvel({"a.json", "--to", "yaml"}, dir.path()).status, 0);
  // Text: --from names the format; the output comes whole on standard output.
  RunResult piped = quarvel({"-", "--from", "json", "--to", "yaml", "-o", "-"}, dir.path(), dir.file("a.json"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, dir.read("a.yaml"));
  // With the data on standard output, the "input -> output" line moves to standard error; mixed
  // into the data it would spoil the YAML.
  EXPECT_EQ(piped.err, "- -> -\nConverted 1 of 1 files in T\n");
  // Binary: the content tells a PNG.
  process::Result made = process::run(process::Command{
      "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "1", dir.file("p.png")}});
  ASSERT_TRUE(made.status) << made.output;
  ASSERT_EQ(quarvel({"p.png", "--to", "bmp"}, dir.path()).status, 0);
  piped = quarvel({"-", "--to", "bmp", "-o", "-"}, dir.path(), dir.file("p.png"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the raw bytes of two
  // bitmaps.
  EXPECT_TRUE(piped.out == dir.read("p.bmp")) << piped.out.size();
  // Without -o the output of standard input is stdin.EXT in the current (or -d) folder.
  RunResult named = quarvel({"-", "--from", "json", "--to", "toml", "-d", "out"}, dir.path(), dir.file("a.json"));
  EXPECT_EQ(named.status, 0) << named.err;
  // The data goes to a file here, so the line is back on standard output. The folder out did not
  // exist before: -d creates it, while -o refuses a missing folder (see ExactOutputPaths).
  EXPECT_EQ(named.out, "- -> out/stdin.toml\n");
  ASSERT_EQ(quarvel({"a.json", "--to", "toml"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("out/stdin.toml"), dir.read("a.toml"));
}

// A reader further down a pipeline cannot tell half an output from a whole one, so standard output
// has to stay empty when the input breaks off in the middle.
TEST(Pipes, AFailureWritesNothingToStandardOutput) {
  ScratchDir dir;
  dir.write("bad.json", "{\"a\": ");
  RunResult r = quarvel({"-", "--from", "json", "--to", "yaml", "-o", "-"}, dir.path(), dir.file("bad.json"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the start is fixed; the rest is the parser's own wording.
  EXPECT_TRUE(r.err.starts_with("-: parsing JSON: ")) << r.err;
}

TEST(Pipes, ExactOutputPaths) {
  ScratchDir dir;
  dir.write("in.csv", "k,v\na,1\n");
  dir.write("b.csv", "k\n");
  // Besides being an earlier file, this makes the folder out exist, which -o requires.
  dir.write("out/old.json", "earlier");
  RunResult r = quarvel({"in.csv", "-o", "out/data.json"}, dir.path());  // the target from the path
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in.csv -> out/data.json\n");
  ASSERT_EQ(quarvel({"in.csv", "--to", "json"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("out/data.json"), dir.read("in.json"));
  // Command lines refused before any conversion: each ends with status 2, its exact message and
  // nothing on standard output.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"in.csv", "b.csv", "-o", "out/x.json"}, "Error: -o names one output; with several inputs use -d\n"},
      {{"in.csv", "-o", "in.csv", "--to", "csv"}, "Error: -o in.csv names the input itself\n"},
      {{"in.csv", "-o", "nothere/x.json"}, "Error: -o nothere/x.json: folder nothere does not exist\n"},
      {{"in.csv", "-o", "noextension"}, "Error: -o noextension needs --to: its name has no extension\n"},
      {{"-", "-", "--to", "json"}, "Error: - (standard input) can be named once\n"},
      {{"-", "--files-from", "-", "--to", "json"},
       "Error: - (standard input) and --files-from - cannot both read standard input\n"},
      {{"in.csv", "--to", "json", "-o", "-", "--json"}, "Error: -o - and --json both write to standard output\n"},
  };
  for (const Case& c : cases) {
    RunResult bad = quarvel(c.args, dir.path());
    EXPECT_EQ(bad.status, 2) << c.err;
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "");
  }
  // One case above named in.csv as its own output, so the input is checked to be intact.
  EXPECT_EQ(dir.read("in.csv"), "k,v\na,1\n");
}

// The program runs on a pseudo-terminal because the refusal depends on standard output being a
// terminal, which a file or a pipe is not.
TEST(Pipes, ABinaryTargetIsRefusedOnATerminal) {
  ScratchDir dir;
  process::Result made = process::run(process::Command{
      "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1", dir.file("p.png")}});
  ASSERT_TRUE(made.status) << made.output;
  dir.write("a.json", "{\"a\": 1}");
  {
    testing_support::PtySession s({QUARVEL_BINARY, "p.png", "--to", "webp", "-o", "-"}, dir.path(), 80, 24);
    int status = s.wait(std::chrono::seconds(10));
    // WEXITSTATUS means something only after a normal exit, so a signal or a timeout has to stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // Searched for, not compared whole: a terminal may turn line feeds into carriage return and
    // line feed.
    EXPECT_NE(s.output().find("Error: refusing to write webp to a terminal"), std::string::npos) << s.output();
  }
  // Text is fine there.
  testing_support::PtySession s({QUARVEL_BINARY, "a.json", "--to", "yaml", "-o", "-"}, dir.path(), 80, 24);
  int status = s.wait(std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(s.output().find("a: 1"), std::string::npos) << s.output();
}

// Holds the program in the middle of reading standard input, interrupts it there and checks that
// its temporary folder is gone. The child is spawned by hand because the test needs its process id
// and an input that stays open.
TEST(Pipes, TheSpoolIsRemovedOnAnInterrupt) {
  ScratchDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("tmp")));
  // Sends the program's temporary folder into an empty folder of the test's own, so "something is
  // there" and "nothing is left" are both plain checks.
  testing_support::ScopedEnv tmp("TMPDIR", dir.file("tmp"));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the pipe as its standard input and drops its copy of the writing end; a reader
  // that holds a writing end itself never sees the end of the input.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{QUARVEL_BINARY, "-", "--from", "json", "--to", "yaml", "-o", "-"};
  // posix_spawn wants a null-terminated array of mutable pointers. They point into the strings of
  // argv, which must stay unchanged until the call returns.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value itself, not -1 with errno, hence the comparison with 0.
  ASSERT_EQ(posix_spawn(&pid, QUARVEL_BINARY, &actions, nullptr, cargv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "[1, 2,", 6), 6);  // standard input stays open: the spool is being written
  // Wait until the spool's folder exists, then interrupt.
  for (int i = 0; i < 200 && std::filesystem::is_empty(dir.file("tmp")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 200 rounds of 10 ms, about two seconds. Without this check a
  // program that never made its folder would pass the last expectation for nothing.
  EXPECT_FALSE(std::filesystem::is_empty(dir.file("tmp")));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  // 130 is 128 plus 2, the number of SIGINT, by shell custom. WIFEXITED holds because the program
  // ends itself after cleaning up and is not killed by the signal.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
}

// Each line of --json parses with Python's json module; names keep their bytes.
TEST(Pipes, TheJSONReportParsesAndKeepsNames) {
  ScratchDir dir;
  // The first two names are the hard ones: a line feed would break the one-object-per-line form if
  // written raw, and the byte FF is not valid UTF-8.
  dir.write("line\nfeed.json", "{\"a\": 1}");
  dir.write("bad\xff.json", "{\"a\": 1}");
  dir.write("broken.json", "{");
  dir.write("kept.json", "[]");
  // With -n an output that already exists is not written again, so kept.json is skipped.
  dir.write("kept.yaml", "earlier");
  dir.write("notes.md", "# notes");
  RunResult r = quarvel({"line\nfeed.json", "bad\xff.json", "broken.json", "kept.json", "notes.md", "missing.json",
                         "--to", "yaml", "--json", "-n"},
                        dir.path());
  EXPECT_EQ(r.status, 1);
  // Failures are told in the report alone; under --json standard error stays empty.
  EXPECT_EQ(r.err, "");
  dir.write("report.ndjson", r.out);
  // The last line is the summary and the others are files. os.fsencode turns the escaped lone
  // surrogates back into bytes, and repr shows those as plain ASCII, so the names can be compared
  // below.
  const std::string script = R"(
import json, os, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]
files, summary = lines[:-1], lines[-1]['summary']
for f in files:
    name = os.fsencode(f['input'])
    print(repr(name), f['status'], f['kind'], f['output'] is not None)
print(summary['listed'], summary['converted'], summary['failed'], summary['skipped'])
)";
  process::Result py = process::run(process::Command{"/usr/bin/python3", {"-c", script, dir.file("report.ndjson")}});
  ASSERT_TRUE(py.status) << py.output << r.out;
  // Files come in the order they were named. notes.md has an output name although it failed,
  // missing.json has none, and 2 converted, 3 failed and 1 skipped add up to the 6 listed.
  EXPECT_EQ(py.output,
            "b'line\\nfeed.json' converted None True\n"
            "b'bad\\xff.json' converted None True\n"
            "b'broken.json' failed bad-input True\n"
            "b'kept.json' skipped None True\n"
            "b'notes.md' failed unsupported True\n"
            "b'missing.json' failed io False\n"
            "6 2 3 1\n")
      << r.out;
}

// N shards given the same arguments convert every file once, with the
// names of an unsharded run.
TEST(Pipes, ShardsConvertEveryFileOnceWithTheUnshardedNames) {
  // 250 stems with four extensions make 1000 inputs, and the four files of a stem all want the
  // same appN.json. A shard that settled names from its own share alone would choose differently.
  ScratchDir dir;
  for (int i = 0; i < 250; ++i) {
    dir.write(fmt::format("in/app{}.ini", i), "[s]\nk = v\n");
    dir.write(fmt::format("in/app{}.toml", i), "k = 1\n");
    dir.write(fmt::format("in/app{}.env", i), "K=v\n");
    dir.write(fmt::format("in/app{}.properties", i), "k=v\n");
  }
  RunResult plan = quarvel({"in", "--to", "json", "-d", "out", "--dry-run"}, dir.path());
  ASSERT_EQ(plan.status, 0) << plan.err;
  // A multiset, so that a file converted twice shows up as a difference.
  std::multiset<std::string> planned;
  for (size_t at = 0, nl; (nl = plan.out.find('\n', at)) != std::string::npos; at = nl + 1)
    planned.insert(plan.out.substr(at, nl - at));
  ASSERT_EQ(planned.size(), 1000u);
  // Of the four app7 files .toml is last by name, so app7.json, app7_converted.json and
  // app7_converted_2.json are taken before it.
  EXPECT_TRUE(planned.count("in/app7.toml -> out/app7_converted_3.json")) << plan.out.substr(0, 300);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));  // a dry run writes nothing

  std::vector<std::thread> shards;
  // Sized in advance: each thread writes its own element, so no lock is needed and nothing moves.
  // Each thread takes k by copy because the loop goes on changing it.
  std::vector<RunResult> results(4);
  for (int k = 0; k < 4; ++k)
    shards.emplace_back([&, k] { results[k] = quarvel({"in", "--to", "json", "-d", "out", "--shard", fmt::format("{}/4", k)}, dir.path()); });
  for (std::thread& t : shards) t.join();
  std::multiset<std::string> done;
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Converted 250 of 250 files in T\n");
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) done.insert(r.out.substr(at, nl - at));
  }
  EXPECT_EQ(done, planned);
  size_t outputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) outputs += entry.path().extension() == ".json";
  // Counts the files on disk as well, since shards that overwrote each other's output would leave
  // fewer than the lines they printed.
  EXPECT_EQ(outputs, 1000u);
}

// The README's scale-out recipes, run on one machine.
TEST(Pipes, TheReadmeRecipesConvertEverything) {
  ScratchDir dir;
  for (int i = 0; i < 40; ++i) dir.write(fmt::format("in/d{}.csv", i), "k\nv\n");
  const std::string q = QUARVEL_BINARY;
  // The loops set by hand the index variable that Slurm or Kubernetes gives each task, and run the
  // tasks one after another.
  const std::string recipes[] = {
      "/usr/bin/parallel -j 4 " + q + " -r in -d out --to json -n --json --shard {}/4 ::: 0 1 2 3 > report.ndjson",
      "for SLURM_ARRAY_TASK_ID in 0 1 2; do " + q + " -r in -d out --to json -n --json --shard $SLURM_ARRAY_TASK_ID/3; done > report.ndjson",
      "for JOB_COMPLETION_INDEX in 0 1 2 3 4; do " + q + " -r in -d out --to json -n --json --shard $JOB_COMPLETION_INDEX/5; done > report.ndjson",
  };
  for (const std::string& recipe : recipes) {
    // Under -n, outputs left by the previous recipe would be skipped and still be counted, so each
    // recipe starts without them.
    std::filesystem::remove_all(dir.file("out"));
    process::Result r = process::run(process::Command{"/bin/bash", {"-c", recipe}, std::nullopt, dir.path()});
    ASSERT_TRUE(r.status) << recipe << "\n" << r.output;
    size_t outputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) outputs += entry.path().extension() == ".json";
    EXPECT_EQ(outputs, 40u) << recipe;
    const std::string report = dir.read("report.ndjson");
    // One line for each of the 40 files and one summary for each shard: 44 lines for the recipe
    // with /4, 43 with /3 and 45 with /5.
    EXPECT_EQ(static_cast<size_t>(std::count(report.begin(), report.end(), '\n')), 40u + (recipe.find("/4") != std::string::npos ? 4 : recipe.find("/3") != std::string::npos ? 3 : 5));
  }
}

// The edges of batch mode: each one's message and status.
TEST(Pipes, BatchEdges) {
  ScratchDir dir;
  dir.write("notes.md", "# n");
  dir.write("a.json", "{\"a\": 1}");
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("emptydir")));
  // The folder is not empty in fact: it holds one file of an unsupported type, and as a named
  // input it counts as the one failure.
  dir.write("emptydir/x.gz", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--to", "json"}, 2, "", "Error: no input files\n"},
      {{"emptydir", "--to", "json"}, 1, "", "emptydir: no supported files\nConverted 0 of 1 files in T (1 failed)\n"},
      {{"a.json", "notes.md", "--to", "xyz"}, 2, "", "Error: no listed file converts to xyz\n"},
      {{"a.json", "--to", ".yaml"}, 0, "a.json -> a.yaml\n", "Converted 1 of 1 files in T\n"},
      {{"notes.md", "a.json", "--to", "csv"}, 1, "a.json -> a.csv\n",
       "notes.md: cannot convert md to csv; md converts to html, pdf, txt, docx, epub, pptx\n"
       "Converted 1 of 2 files in T (1 failed)\n"},
      {{"notes.md", "a.json", "--to", "yaml", "--quiet"}, 1, "",
       "notes.md: cannot convert md to yaml; md converts to html, pdf, txt, docx, epub, pptx\n"
       "Converted 1 of 2 files in T (1 failed)\n"},
      {{"a.json", "--to", "toml", "--dry-run", "-d", "never"}, 0, "a.json -> never/a.toml\n",
       "Would convert 1 of 1 files in T\n"},
      {{"--formats", "MD"}, 0, "md: html pdf txt docx epub pptx\n", ""},
      {{"--formats", "xyz"}, 2, "", "Error: unknown format: xyz\n"},
      {{"--formats", "md", "a.json"}, 1, "", "Error: --formats takes at most one extension and no paths\n"},
      {{"a.json", "--to=toml", "--jobs=2"}, 0, "a.json -> a.toml\n", "Converted 1 of 1 files in T\n"},
  };
  for (const Case& c : cases) {
    // Several cases write these names; each one starts without the output of an earlier case.
    std::filesystem::remove(dir.file("a.yaml"));
    std::filesystem::remove(dir.file("a.toml"));
    RunResult r = quarvel(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, c.out) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A dry run does not even create the folder given with -d.
  EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
  // --formats lists every extension of the catalogue.
  RunResult all = quarvel({"--formats"}, dir.path());
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.out.starts_with("png: webp jpg gif bmp avif tiff ico pdf\n")) << all.out;
  // The leading line feed ties woff2 to the start of a line, so its mention as a target in another
  // row does not count.
  EXPECT_NE(all.out.find("\nwoff2: ttf otf woff\n"), std::string::npos);
}

}  // namespace

// File names and messages reach a terminal safely; names are one line that
// reads as stored, in a pipe too.
#include "cmd/maintenance.h"

#include "testing/pty.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace {

using testing_support::PtySession;
using testing_support::ScratchDir;

// A name that would set the terminal's title, and one that would colour it.
const std::string kTitle = "\x1b]0;owned\x07t.csv";
const std::string kRed = "\x1b[31mr.json";

TEST(StreamSafety, BatchLinesAreSafeOnATerminalAndInAPipe) {
  ScratchDir dir;
  dir.write(kTitle, "a\n1\n");
  dir.write(kRed, "{not json");
  std::string out, err;
  EXPECT_EQ(testing_support::runQuarvel({kTitle, kRed, "--to", "yaml"}, dir.path(), &out, &err), 1);
  EXPECT_EQ(out, "\\u001b]0;owned\\u0007t.csv -> \\u001b]0;owned\\u0007t.yaml\n");
  EXPECT_TRUE(err.starts_with("\\u001b[31mr.json: ")) << err;

  PtySession s({QUARVEL_BINARY, kTitle, kRed, "--to", "yaml"}, dir.path(), 200, 20);
  ASSERT_TRUE(s.started());
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string& shown = s.output();
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_NE(shown.find("\\u001b]0;owned\\u0007t.csv -> \\u001b]0;owned\\u0007t.yaml"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\\u001b[31mr.json: "), std::string::npos) << shown;
  // Only the progress line's own "erase line" sequences remain.
  for (size_t at = 0; (at = shown.find('\x1b', at)) != std::string::npos; ++at) {
    EXPECT_EQ(shown.substr(at, 3), "\x1b[K") << shown;
  }
}

// A line feed in a name makes no second result line, and a right-to-left
// override cannot turn "txt.exe" around, in result lines and in the progress line.
TEST(StreamSafety, NamesAreOneLineThatReadsAsStored) {
  ScratchDir dir;
  const std::string feed = "two\nlines.csv", bidi = "report\xE2\x80\xAEvsc.csv";
  dir.write(feed, "a\n1\n");
  dir.write(bidi, "a\n1\n");
  std::string out, err;
  EXPECT_EQ(testing_support::runQuarvel({feed, bidi, "--to", "json"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "two\\nlines.csv -> two\\nlines.json\nreport\\u202evsc.csv -> report\\u202evsc.json\n");
  EXPECT_EQ(testing_support::readFile(dir.file("two\nlines.json")), "[\n  {\n    \"a\": \"1\"\n  }\n]\n");
}

// What a release server sends (its tag, its texts) is shown safely even into a pipe.
TEST(StreamSafety, UpdateTextsAreAlwaysSafe) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(cmd::selfUpdate(out, err,
                            [](const update::ProgressFn& progress) -> Status {
                              progress("Update available: v0.1.6 -> v9.9.9\x1b]0;owned\x07");
                              return Error("release tag \x1b[31mx is not a version");
                            }),
            1);
  auto read = [](std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
  };
  EXPECT_EQ(read(out), "Update available: v0.1.6 -> v9.9.9?]0;owned?\n");
  EXPECT_EQ(read(err), "Update failed: release tag ?[31mx is not a version\n");
}

}  // namespace

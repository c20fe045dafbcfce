// Every family on a full disk (a file-size limit, SIGXFSZ ignored): the
// conversion fails with the system's reason, no file is left, and an
// earlier output at the same path is unchanged.
#include "converter/converter.h"

#include "process/process.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"
#include "testing/xlsx_builder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

namespace {

using testing_support::ScratchDir;

// 16384 bytes. The inputs below are sized so that their outputs grow past it, as a smaller output
// would be written whole and its conversion would succeed.
constexpr rlim_t kLimit = 16 << 10;

// A failed assertion here returns from this helper only, and the calling test carries on.
void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  process::Result r = process::run(process::Command{"/usr/bin/ffmpeg", all});
  ASSERT_TRUE(r.status) << r.output;
}

TEST(FullDisk, EveryFamilyFailsWithTheSystemsReasonAndLeavesNothing) {
  ASSERT_TRUE(process::lookPath("ffmpeg", std::string("/usr/bin"))) << "ffmpeg is not installed (scripts/deps)";
  ScratchDir dir;
  testing_support::ScopedEnv home("HOME", dir.path() + "/home");
  testing_support::ScopedEnv path("PATH", "/usr/bin:/bin");
  std::string csv = "name,value\n", json = "[";
  // 4000 rows are needed for the smallest result, d.json to CSV: its numbers have 14890 digits,
  // and with 4000 line ends that makes 18890 bytes. 3000 rows would give 13890 and fit under the
  // limit.
  for (int i = 0; i < 4000; ++i) {
    csv += "row" + std::to_string(i) + "," + std::to_string(i * 7) + "\n";
    json += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
  }
  json += "]";
  dir.write("t.csv", csv);
  dir.write("d.json", json);
  dir.write("doc.md", std::string(40000, 'w') + "\n");
  // Random pixels, so that no encoder makes them small.
  ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "128x128", "-i", "/dev/urandom", "-frames:v", "1",
          dir.file("noise.png")});
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", dir.file("tone.wav")});
  std::vector<std::vector<std::string>> rows{{"name", "value"}};
  for (int i = 0; i < 2000; ++i) rows.push_back({"row" + std::to_string(i), std::to_string(i)});
  testing_support::WorkbookLayout book;
  book.sheets = {{"Sheet1", testing_support::inlineRows(rows)}};
  ASSERT_TRUE(testing_support::writeWorkbook(dir.file("book.xlsx"), book));
  ASSERT_EQ(::symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir.file("font.ttf").c_str()), 0);

  struct Case {
    std::string input, target, output;
  } cases[] = {
      {"t.csv", "json", "t.json"},        {"t.csv", "tsv", "t.tsv"},       {"t.csv", "html", "t.html"},
      {"d.json", "yaml", "d.yaml"},       {"t.csv", "toml", "t.toml"},    {"d.json", "csv", "d.csv"},
      {"doc.md", "html", "doc.html"},     {"doc.md", "pdf", "doc.pdf"},    {"noise.png", "bmp", "noise.bmp"},
      {"noise.png", "png", "noise_converted.png"}, {"noise.png", "tiff", "noise.tiff"}, {"noise.png", "gif", "noise.gif"},
      {"noise.png", "jpg", "noise.jpg"},  {"tone.wav", "flac", "tone.flac"}, {"book.xlsx", "csv", "book.csv"},
      {"book.xlsx", "json", "book.json"}, {"t.csv", "xlsx", "t.xlsx"},     {"font.ttf", "woff", "font.woff"},
  };
  // Written while there is no limit yet, so each conversion finds an older file at its output
  // path.
  for (const Case& c : cases) dir.write(c.output, "earlier");

  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, whose text
  // is "File too large". Child processes inherit both the ignored signal and the limit.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = kLimit;
  std::vector<std::string> errors;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const Case& c : cases) {
    converter::Result r = converter::ConvertTo(converter::conversionOf(dir.file(c.input), dir.file(c.output), c.target));
    // Results are only collected here and checked once the limit is lifted, so no failed check can
    // leave the test with the limit in place. "converted" marks an unexpected success.
    errors.push_back(r.Err ? r.Err->text() : "converted");
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(errors[i], "writing output: File too large") << c.input << " -> " << c.target;
    // Comparing inside EXPECT_TRUE keeps a failure from printing a whole binary file.
    EXPECT_TRUE(dir.read(c.output) == "earlier") << c.input << " -> " << c.target << ": the earlier output changed";
  }
  EXPECT_FALSE(testing_support::hasTemporaries(dir.path()));
  // Seven inputs and 18 outputs make 25 entries. HOME points to a folder in here that is not
  // created, so a conversion that made it would also upset the count.
  EXPECT_EQ(testing_support::listDir(dir.path()).size(), 7 + std::size(cases));  // the inputs and the outputs
}

}  // namespace

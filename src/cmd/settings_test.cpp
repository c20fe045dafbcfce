// Conversion settings end to end: the flags, the settings file, and what each
// setting does to real outputs.
#include "converter/media/media.h"
#include "base/files.h"
#include "process/process.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"
#include "testing/xlsx_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

namespace {

using testing_support::ScratchDir;

// The exit statuses seen in these tests are 0 for success, 1 when a conversion fails and 2 when
// the flags or the settings file are refused.
struct RunResult {
  int status;
  std::string out, err;
};

// Runs the program in `cwd` and replaces the elapsed time in its summary with T, so that the whole
// of stderr can be compared: "files in 1.5s" becomes "files in T".
RunResult quarvel(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  r.status = testing_support::runQuarvel(args, cwd, &r.out, &r.err);
  r.err = std::regex_replace(r.err, std::regex("( files in )[0-9.hms]+"), "$1T");
  return r;
}

// Runs a helper program and returns what it printed. A failure is recorded with that output and
// the test goes on, since gtest's ASSERT macros cannot be used in a function that returns a value.
std::string run(const std::string& program, std::vector<std::string> args) {
  process::Result r = process::run(process::Command{program, std::move(args)});
  EXPECT_TRUE(r.status) << program << ": " << r.output;
  return r.output;
}

// A file that cannot be examined gives -1, which no real file has as its size.
int64_t sizeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Gives each test a folder of its own with a 320x240 picture, p.png, and a settings folder inside
// it. That folder starts without a config.toml, so a test runs on the built-in defaults until it
// writes one.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The picture is generated by ffmpeg, so its size is known exactly and the resize results can
    // be worked out from 320x240.
    run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", dir.file("p.png")});
  }
  // Must stay declared before `config`: members are initialised in order of declaration, and
  // `config` asks this one for a path.
  ScratchDir dir;
  // No settings file of the machine's user reaches the tests.
  testing_support::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
};

// Quality moves the size the expected way, and JPEG's quality is the one asked for.
TEST_F(Settings, QualityAndLossless) {
  // The two qualities are far apart, so that the sizes differ clearly for all three encoders.
  for (const char* target : {"jpg", "webp", "avif"}) {
    const std::string ext = target;
    ASSERT_EQ(quarvel({"p.png", "--to", ext, "--quality", "20", "-o", "low." + ext}, dir.path()).status, 0);
    ASSERT_EQ(quarvel({"p.png", "--to", ext, "--quality", "95", "-o", "high." + ext}, dir.path()).status, 0);
    EXPECT_LT(sizeOf(dir.file("low." + ext)), sizeOf(dir.file("high." + ext))) << ext;
  }
  // identify works the quality out from the tables inside the JPEG, so this checks the written
  // file and not just that the flag was accepted.
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%Q", dir.file("low.jpg")}), "20");
  // Without --quality the bytes are the default's.
  ASSERT_EQ(quarvel({"p.png", "--to", "jpg"}, dir.path()).status, 0);
  ASSERT_EQ(quarvel({"p.png", "--to", "jpg", "--quality", "92", "-o", "q92.jpg"}, dir.path()).status, 0);
  // Equal bytes tie jpg's default to 92: a change of that default has to change this number too.
  EXPECT_EQ(dir.read("p.jpg"), dir.read("q92.jpg"));
  // Lossless WebP and AVIF give the pixels back exactly.
  for (const char* target : {"webp", "avif"}) {
    const std::string ext = target;
    ASSERT_EQ(quarvel({"p.png", "--to", ext, "--lossless", "-o", "exact." + ext}, dir.path()).status, 0);
    // Both pictures are decoded to raw RGB, so that only pixels are compared and not how the two
    // formats store them.
    const std::string back = run("/usr/bin/ffmpeg", {"-v", "error", "-i", dir.file("exact." + ext), "-f", "rawvideo",
                                                     "-pix_fmt", "rgb24", "-"});
    const std::string original =
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", dir.file("p.png"), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // A plain comparison is used because EXPECT_EQ would print both values on failure, each 320 *
    // 240 * 3 = 230400 bytes.
    EXPECT_TRUE(back == original) << ext;
  }
}

TEST_F(Settings, KeepDates) {
  // The first entry is the access time, the second the modification time. They differ so that a
  // mix-up shows, and the 500 nanoseconds catch a copy that keeps whole seconds only.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("p.png").c_str(), times, 0), 0);
  ASSERT_EQ(quarvel({"p.png", "--to", "bmp", "--keep-dates"}, dir.path()).status, 0);
  // As touch -r gives them: the input's times when it was converted (reading
  // it may have moved its access time, as it would for cp).
  struct stat st{}, in{};
  ASSERT_EQ(::stat(dir.file("p.bmp").c_str(), &st), 0);
  ASSERT_EQ(::stat(dir.file("p.png").c_str(), &in), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  EXPECT_EQ(st.st_atim.tv_sec, in.st_atim.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, in.st_atim.tv_nsec);
  ASSERT_EQ(quarvel({"p.png", "--to", "gif"}, dir.path()).status, 0);  // without it, today's time
  ASSERT_EQ(::stat(dir.file("p.gif").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1234567890);
}

// The quality table: each target's default N gives its options of today.
TEST_F(Settings, TheQualityTableMeetsTodaysArguments) {
  for (const char* target : {"mp4", "mkv", "mov", "webm", "avi", "mp3", "aac", "m4a", "ogg", "opus"}) {
    // A row's first part is used below as the target's default quality. Asking for exactly that
    // quality must build the same arguments as asking for none.
    auto row = converter::qualityTableRow(target, 50);
    ASSERT_TRUE(row) << target;
    // No in.wav exists: ffmpeg is not run here, and the argument lists alone are compared.
    const std::vector<std::string> defaults = converter::buildFFmpegArgs("in.wav", "out", target);
    converter::Settings at;
    at.quality = row->first;
    EXPECT_EQ(converter::buildFFmpegArgs("in.wav", "out", target, at), defaults) << target;
  }
  // wav has no row in the table, so there is no quality to turn into options.
  EXPECT_FALSE(converter::qualityTableRow("wav", 50));
  converter::Settings strip;
  strip.strip = true;
  const std::vector<std::string> args = converter::buildFFmpegArgs("in.flac", "out.mp3", "mp3", strip);
  // ffmpeg applies output options to the file named after them, so the four strip arguments must
  // stand before the output path, which comes last.
  EXPECT_EQ(std::vector<std::string>(args.end() - 5, args.end()),
            (std::vector<std::string>{"-map_metadata", "-1", "-map_chapters", "-1", "out.mp3"}));
}

TEST_F(Settings, FlagsThatDoNotApplyAndBadValues) {
  dir.write("a.json", "{\"a\": 1}");
  // The message is compared with the whole of stderr, so a summary or a second error would fail
  // the case. The two --delimiter cases also fix an order: ";" is a good value and is refused as
  // not applying, while "::" is refused as a bad value for the same conversion.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a.json", "--to", "yaml", "--quality", "80"}, "Error: --quality does not apply to json -> yaml\n"},
      {{"p.png", "--to", "jpg", "--lossless"}, "Error: --lossless does not apply to png -> jpg\n"},
      {{"p.png", "--to", "jpg", "--quality", "0"}, "Error: --quality: expected a whole number from 1 to 100, got 0\n"},
      {{"p.png", "--to", "jpg", "--quality=high"}, "Error: --quality: expected a whole number from 1 to 100, got high\n"},
      {{"a.json", "--to", "yaml", "--resize", "50%"}, "Error: --resize does not apply to json -> yaml\n"},
      {{"p.png", "--to", "jpg", "--resize", "19x"}, "Error: --resize: expected W, xH, WxH, WxH! or N%, got 19x\n"},
      {{"p.png", "--to", "jpg", "--sheet", "2"}, "Error: --sheet does not apply to png -> jpg\n"},
      {{"a.json", "--to", "yaml", "--sheet", "all"}, "Error: --sheet does not apply to json -> yaml\n"},
      {{"a.json", "--to", "yaml", "--pages", "2"}, "Error: --pages does not apply to json -> yaml\n"},
      {{"a.json", "--to", "yaml", "--dpi", "300"}, "Error: --dpi does not apply to json -> yaml\n"},
      {{"p.png", "--to", "jpg", "--pages", "3-1"}, "Error: --pages: a range runs upwards, got 3-1\n"},
      {{"p.png", "--to", "jpg", "--dpi=0"}, "Error: --dpi: expected a whole number from 1 to 2400, got 0\n"},
      {{"a.json", "--to", "yaml", "--delimiter", ";"}, "Error: --delimiter does not apply to json -> yaml\n"},
      {{"a.json", "--to", "yaml", "--delimiter", "::"}, "Error: --delimiter: expected one ASCII character or tab, got ::\n"},
  };
  for (const Case& c : cases) {
    RunResult r = quarvel(c.args, dir.path());
    // Status 2 says that the run was refused because of its flags, as against the 1 of a failed
    // conversion below.
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A setting some of the files take applies to those; the others convert as always.
  RunResult mixed = quarvel({"a.json", "p.png", "--to", "webp", "--quality", "30"}, dir.path());
  // a.json cannot become webp, which makes this a failed conversion. A status of 2 would mean that
  // --quality had been refused for the whole run because one input does not take it.
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, "p.png -> p.webp\n");
}

// --delimiter splits a CSV or TSV input at its character, whatever the first
// line suggests; the other inputs of the run convert as always.
TEST_F(Settings, Delimiter) {
  // The header has one comma and one bar, so either could be the separator. Guessing picks the
  // comma, and the flag has to overrule that.
  dir.write("bars.csv", "name, first|age\nAnn, A|30\n");
  dir.write("semi.tsv", "a;b\n1\t2;3\n");
  dir.write("a.json", "{\"a\": 1}");
  ASSERT_EQ(quarvel({"bars.csv", "--to", "json", "-o", "sniffed.json"}, dir.path()).status, 0);
  // Split at the comma, the bar stays inside the second column: its name is " first|age", with the
  // leading space kept.
  EXPECT_EQ(dir.read("sniffed.json"), "[\n  {\n    \"name\": \"Ann\",\n    \" first|age\": \" A|30\"\n  }\n]\n");
  // One run mixes a CSV, a TSV and a JSON input. The flag applies to the first two, and the JSON
  // file neither fails the run nor changes.
  RunResult r = quarvel({"bars.csv", "semi.tsv", "a.json", "--to", "json", "-d", "out", "--delimiter", "|"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out/bars.json"), "[\n  {\n    \"name, first\": \"Ann, A\",\n    \"age\": \"30\"\n  }\n]\n");
  // There is no bar in semi.tsv, so each line is one field. Its tab is then ordinary text and
  // comes out as \t in the JSON.
  EXPECT_EQ(dir.read("out/semi.json"), "[\n  {\n    \"a;b\": \"1\\t2;3\"\n  }\n]\n");
  EXPECT_EQ(dir.read("out/a.json"), "{\n  \"a\": 1\n}\n");
  ASSERT_EQ(quarvel({"semi.tsv", "--to", "csv", "-o", "semi.csv", "--delimiter=;"}, dir.path()).status, 0);
  // Here the semicolon replaces the tab that a .tsv would be split at. The tab stays in the first
  // field, which needs no quotes in a file separated by commas.
  EXPECT_EQ(dir.read("semi.csv"), "a,b\n1\t2,3\n");
}

// --resize gives each target the geometry's size; without it, today's bytes.
TEST_F(Settings, Resize) {
  // Sizes worked out from 320x240: width 100 gives 240 * 100 / 320 = 75, and height 60 gives 80.
  // WxH is a box to fit in and does not enlarge, so 1000x1000 leaves the picture as it is; in
  // 160x100 the height is the tighter limit, giving 320 * 100 / 240 = 133. The exclamation mark
  // gives up the proportions.
  struct Case {
    std::string geometry, ext, size;
  } cases[] = {
      {"100", "png", "100x75"},   {"x60", "jpg", "80x60"},   {"1000x1000", "webp", "320x240"},
      {"64x64!", "bmp", "64x64"}, {"25%", "gif", "80x60"},   {"160x100", "tiff", "133x100"},
  };
  for (const Case& c : cases) {
    // Each case has another extension, so the outputs do not overwrite one another.
    const std::string out = "r" + c.ext + "." + c.ext;
    ASSERT_EQ(quarvel({"p.png", "--to", c.ext, "--resize", c.geometry, "-o", out}, dir.path()).status, 0) << c.geometry;
    EXPECT_EQ(run("/usr/bin/identify", {"-format", "%wx%h", dir.file(out)}), c.size) << c.geometry;
  }
  // Every frame of an animation (its canvas; the frames may be cropped to what changes).
  run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10", "-frames:v", "3", dir.file("a.gif")});
  ASSERT_EQ(quarvel({"a.gif", "--to", "webp", "--resize", "50%"}, dir.path()).status, 0);
  // The capital letters ask identify for the canvas, where small ones would give the frame's own
  // size. It prints once per frame, so three equal sizes also show that no frame was lost.
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%Wx%H ", dir.file("a.webp")}), "160x120 160x120 160x120 ");
  ASSERT_EQ(quarvel({"p.png", "--to", "jpg", "-o", "plain.jpg"}, dir.path()).status, 0);
  ASSERT_EQ(quarvel({"p.png", "--to", "jpg", "--resize", "320x240", "-o", "same.jpg"}, dir.path()).status, 0);
  // Asking for the size the picture already has must not change a byte of the output.
  EXPECT_EQ(dir.read("plain.jpg"), dir.read("same.jpg"));
  // An exact size above the pixel bound is refused before the input is decoded.
  dir.write("broken.png", "\x89PNG\r\n\x1a\nnot a picture");
  // The input has a PNG signature and then junk, so decoding it would give another error. The size
  // message shows that the check came first: 20000 * 20000 is 400000000, above the limit of
  // 268435456.
  RunResult huge = quarvel({"broken.png", "--to", "jpg", "--resize", "20000x20000!"}, dir.path());
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.err.find("resizing image: resize: image is too large: 20000 x 20000 pixels (at most 268435456)"),
            std::string::npos) << huge.err;
  // From the settings file too.
  dir.write("config/quarvel/config.toml", "resize = \"50%\"\n");
  ASSERT_EQ(quarvel({"p.png", "--to", "png", "-o", "file.png"}, dir.path()).status, 0);
  // Half of 320x240, with no flag on the command line.
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%wx%h", dir.file("file.png")}), "160x120");
}

TEST_F(Settings, TheSettingsFile) {
  // The two references are made before the settings file exists, so their flags are the only
  // settings in them.
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "--quality", "20", "-o", "q20.webp"}, dir.path()).status, 0);
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "--quality", "60", "-o", "q60.webp"}, dir.path()).status, 0);
  dir.write("config/quarvel/config.toml", "quality = 60\nkeep-dates = false\n[webp]\nquality = 20\n[targets]\npng = \"avif\"\n");
  // The target's section wins over the file's top, the command line over both.
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "-o", "file.webp"}, dir.path()).status, 0);
  // The section's 20 is used for webp and not the 60 at the top of the file.
  EXPECT_EQ(dir.read("file.webp"), dir.read("q20.webp"));
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "--quality", "60", "-o", "flag.webp"}, dir.path()).status, 0);
  // The flag's 60 has to beat the section's 20 to give these bytes.
  EXPECT_EQ(dir.read("flag.webp"), dir.read("q60.webp"));
  // The file's settings never fail a conversion they do not apply to.
  dir.write("a.json", "{}");
  // As a flag, --quality would be refused for this conversion with status 2. From the file it is
  // passed over, since the file is written for all conversions at once.
  EXPECT_EQ(quarvel({"a.json", "--to", "yaml"}, dir.path()).status, 0);
  // --no-config ignores it.
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "--no-config", "-o", "none.webp"}, dir.path()).status, 0);
  ASSERT_EQ(quarvel({"p.png", "--to", "webp", "--no-config", "--quality", "90", "-o", "q90.webp"}, dir.path()).status, 0);
  // webp's default quality is 90. With the file read, the result would have been that of quality
  // 20.
  EXPECT_EQ(dir.read("none.webp"), dir.read("q90.webp"));
  const std::string path = dir.file("config/quarvel/config.toml");
  // One broken settings file per case, with the message it must give. The [png] case is run with
  // webp as the target, so the whole file is checked and not just the section in use. An empty
  // `err` stands for a syntax error, where just the path in front is checked and the reader's
  // wording is left open.
  struct Bad {
    std::string text, err;
  } bad[] = {
      {"qualty = 40\n", path + ": qualty: unknown key"},
      {"[webp]\nquality = 0\n", path + ": [webp] quality: expected a whole number from 1 to 100, got 0"},
      {"strip = \"yes\"\n", path + ": strip: expected true or false"},
      {"resize = \"19x\"\n", path + ": resize: expected W, xH, WxH, WxH! or N%, got 19x"},
      {"pages = 3\n", path + ": pages: expected all, N, A-B or a list of them as a string"},
      {"[png]\npages = \"0\"\n", path + ": [png] pages: pages count from 1, got 0"},
      {"dpi = 0\n", path + ": dpi: expected a whole number from 1 to 2400, got 0"},
      {"dpi = \"300\"\n", path + ": dpi: expected a whole number from 1 to 2400"},
      {"[targets]\npng = \"mp3\"\n", path + ": [targets] png: mp3 is not a target of png"},
      {"quality = \n", ""},
  };
  for (const Bad& b : bad) {
    // Overwrites the file of the case before, so one mistake is seen at a time.
    dir.write("config/quarvel/config.toml", b.text);
    RunResult r = quarvel({"p.png", "--to", "webp", "-o", "x.webp"}, dir.path());
    // The conversion itself is a valid one, so the status comes from the settings file alone.
    EXPECT_EQ(r.status, 2) << b.text;
    if (!b.err.empty()) EXPECT_EQ(r.err, "Error: " + b.err + "\n");
    else EXPECT_TRUE(r.err.starts_with("Error: " + path + ": ")) << r.err;
  }
}

}  // namespace

namespace {

// --sheet from the command line and the settings file: one file a sheet for
// CSV, named in the result line, kept with -n, refused with -o; without it a
// one-table target says what it dropped.
TEST_F(Settings, Sheets) {
  // Each sheet is a header and one row, with different names and values, so a result tells which
  // sheet it came from.
  testing_support::WorkbookLayout layout;
  layout.sheets = {{"Data", testing_support::inlineRows({{"a"}, {"1"}})}, {"Totals", testing_support::inlineRows({{"t"}, {"9"}})}};
  ASSERT_TRUE(testing_support::writeWorkbook(dir.file("book.xlsx"), layout));
  RunResult all = quarvel({"book.xlsx", "--to", "csv", "--sheet", "all"}, dir.path());
  EXPECT_EQ(all.status, 0) << all.err;
  // The outputs take the sheet's name after the input's and are listed in the workbook's order.
  EXPECT_EQ(all.out, "book.xlsx -> book-Data.csv, book-Totals.csv\n");
  EXPECT_EQ(dir.read("book-Totals.csv"), "t\n9\n");

  // Leaves one output in place with other content and removes the second, so that -n has one file
  // to keep and one to write in the same run.
  dir.write("book-Data.csv", "mine");
  ASSERT_EQ(::unlink(dir.file("book-Totals.csv").c_str()), 0);
  RunResult kept = quarvel({"book.xlsx", "--to", "csv", "--sheet", "all", "-n"}, dir.path());
  EXPECT_EQ(kept.status, 0) << kept.err;
  // A kept file counts as a warning and not as a failure: the input is still converted and the
  // status stays 0.
  EXPECT_EQ(kept.err, "book.xlsx: warning: book-Data.csv exists: kept\nConverted 1 of 1 files in T (1 with warnings)\n");
  EXPECT_EQ(dir.read("book-Data.csv"), "mine");
  EXPECT_EQ(dir.read("book-Totals.csv"), "t\n9\n");

  RunResult named = quarvel({"book.xlsx", "--to", "csv", "--sheet", "all", "-o", "x.csv"}, dir.path());
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err, "Error: --sheet all writes one csv file per sheet; -o names one output, use -d\n");
  // The refusal comes before anything is written.
  EXPECT_FALSE(files::exists(dir.file("x.csv")));

  // Sheets are counted from 1, and -o - sends the CSV itself to stdout, where the result line
  // would otherwise stand.
  RunResult second = quarvel({"book.xlsx", "--sheet", "2", "-o", "-", "--to", "csv"}, dir.path());
  EXPECT_EQ(second.out, "t\n9\n");
  RunResult first = quarvel({"book.xlsx", "--to", "json", "-o", "first.json"}, dir.path());
  EXPECT_EQ(first.out, "book.xlsx -> first.json\n");
  // Without --sheet the first sheet is taken. What was left out is said on stderr, so stdout keeps
  // its plain result line.
  EXPECT_EQ(first.err, "book.xlsx: warning: kept sheet 1 of 2 (--sheet all for every sheet)\n"
                       "Converted 1 of 1 files in T (1 with warnings)\n");
  RunResult unknown = quarvel({"book.xlsx", "--to", "csv", "--sheet", "Nope"}, dir.path());
  // Which sheets exist is known only once the workbook has been read, so this is a failed
  // conversion with status 1 and not a refused flag.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "book.xlsx: --sheet Nope: the workbook has no such sheet; its sheets are \"Data\", \"Totals\"\n"
                         "Converted 0 of 1 files in T (1 failed)\n");

  // The two sections show both forms the file takes, a string and an integer, and that each target
  // follows its own.
  dir.write("config/quarvel/config.toml", "[json]\nsheet = \"all\"\n[csv]\nsheet = 2\n");
  ASSERT_EQ(quarvel({"book.xlsx", "--to", "json"}, dir.path()).status, 0);
  // With all sheets, JSON stays one file: an object with the sheet names as keys and each sheet's
  // rows under them.
  EXPECT_EQ(dir.read("book.json"), "{\n  \"Data\": [\n    {\n      \"a\": \"1\"\n    }\n  ],\n  \"Totals\": [\n    {\n      \"t\": \"9\"\n    }\n  ]\n}");
  // The -o is accepted here because sheet 2 alone gives one output, unlike the "all" refused
  // above.
  ASSERT_EQ(quarvel({"book.xlsx", "--to", "csv", "-o", "2.csv"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("2.csv"), "t\n9\n");
  // A formula a workbook target cannot be given is named in the result's warnings, in --json too.
  testing_support::WorkbookLayout withName;
  // The first formula refers to the name Sales and the second to a cell. The warning below counts
  // one, so A1*2 is carried over and SUM(Sales) leaves its stored result, 5.
  withName.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><f>SUM(Sales)</f><v>5</v></c><c r=\"B1\"><f>A1*2</f><v>10</v></c></row>"}};
  ASSERT_TRUE(testing_support::writeWorkbook(dir.file("names.xlsx"), withName));
  RunResult ods = quarvel({"names.xlsx", "--to", "ods", "--no-config"}, dir.path());
  EXPECT_EQ(ods.status, 0) << ods.err;
  EXPECT_EQ(ods.err, "names.xlsx: warning: 1 formula kept as a value\nConverted 1 of 1 files in T (1 with warnings)\n");
  RunResult json = quarvel({"names.xlsx", "--to", "ods", "--no-config", "--json", "-o", "j.ods"}, dir.path());
  // With --json the warning is part of the report on stdout, so a script can read it without
  // parsing stderr.
  EXPECT_NE(json.out.find("\"warnings\": [\"1 formula kept as a value\"]"), std::string::npos) << json.out;

  // Zero is an integer but below 1, so the reader refuses it with the same message as a value of
  // the wrong type.
  dir.write("config/quarvel/config.toml", "sheet = 0\n");
  RunResult bad = quarvel({"book.xlsx", "--to", "csv"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("sheet: expected a sheet name, a number from 1 or \"all\""), std::string::npos) << bad.err;
}

}  // namespace

// A codec library that is missing on the system (the loader pointed at a
// name that does not exist): every other format converts as before; the
// formats that need it fail with the package to install, exit status 1, and
// nothing is written for them.
#include "cmd/root.h"
#include "dynlib/dynlib.h"
#include "process/process.h"
#include "testing/gnumeric_book.h"
#include "testing/scratch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

using testing::ElementsAre;
using testing_support::listDir;
using testing_support::ScratchDir;

// Two temporary files standing in for standard output and standard error, closed together when the
// object goes.
struct Captured {
  Captured() : out(std::tmpfile()), err(std::tmpfile()) {}
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
  }
  // Flushes and rewinds first, because writing left the position at the end of the file. Appending
  // by count keeps zero bytes in the text.
  static std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
  }
  std::FILE* out;
  std::FILE* err;
};

// A 2 x 2 24-bit BMP: red, green / blue, white.
std::string tinyBMP() {
  // Both helpers write the lowest byte first, as BMP headers need: 70 becomes 46 00 00 00 in
  // hexadecimal.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // BMP stores the bottom row first and each pixel as blue, green, red, so blue and white come
  // before red and green. Two pixels take 6 bytes and are padded to 8. The explicit lengths keep
  // the zero bytes, which would otherwise end the literals.
  std::string rows = std::string("\xff\x00\x00\xff\xff\xff\x00\x00", 8) + std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  return "BM" + le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
         le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0) + rows;
}

// Runs the command inside the test process, so that a library name replaced by a test also applies
// to the conversions it starts.
class HiddenLibrary : public testing::Test {
 protected:
  // Puts the names back here because a failed ASSERT leaves the test body early, and a name still
  // hidden could fail later tests in the same process. A test that hides another library must add
  // its name to this list.
  void TearDown() override {
    for (const char* soname : {"libheif.so.1", "libavif.so.15", "libxlsxwriter.so.4", "libgsf-1.so.114", "librsvg-2.so.2",
                               "libpangocairo-1.0.so.0"}) {
      dynlib::replaceForTests(soname, "");
    }
  }

  // Each call gets fresh capture files, so `out` and `err` hold the text of that one run and
  // nothing from earlier ones.
  int run(const std::vector<std::string>& args, std::string* out, std::string* err) {
    Captured c;
    int status = cmd::run(args, c.out, c.err);
    *out = Captured::read(c.out);
    *err = Captured::read(c.err);
    return status;
  }
  ScratchDir dir_;
};

TEST_F(HiddenLibrary, OtherFormatsConvertAndTheFormatThatNeedsItFails) {
  // The HEIC sample is made by this outside tool from a PNG, so without it there is nothing to
  // decode.
  if (::access("/usr/bin/heif-enc", X_OK) != 0) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
  const std::string csv = dir_.write("in/people.csv", "name,age\nAnn,31\n");
  const std::string bmp = dir_.write("in/tiny.bmp", tinyBMP());
  std::string out, err;
  ASSERT_EQ(run({"--to", "png", "-d", dir_.file("in"), bmp}, &out, &err), 0) << err;
  const std::string png = dir_.file("in/tiny.png");
  const std::string heic = dir_.file("in/photo.heic");
  process::Result made = process::run({"/usr/bin/heif-enc", {"-q", "90", png, "-o", heic}});
  ASSERT_TRUE(made.status) << made.output;
  // With the library there, the HEIC converts.
  ASSERT_EQ(run({"--to", "jpg", "-d", dir_.file("seen"), heic}, &out, &err), 0) << err;

  // The library has already been used by the conversion above, so this also checks that hiding it
  // takes effect after a successful use. That earlier success shows the sample itself is good.
  dynlib::replaceForTests("libheif.so.1", "libheif-not-installed.so.0");
  const std::string outDir = dir_.file("out");
  EXPECT_EQ(run({"--to", "json", "-d", outDir, csv}, &out, &err), 0) << err;
  EXPECT_EQ(out, csv + " -> " + outDir + "/people.json\n");
  // Mixes a good and a bad input in one run: the PNG must still be converted and reported, though
  // the HEIC makes the exit status 1.
  EXPECT_EQ(run({"--to", "jpg", "-d", outDir, png, heic}, &out, &err), 1);
  EXPECT_EQ(out, png + " -> " + outDir + "/tiny.jpg\n");
  EXPECT_THAT(err, testing::StartsWith(heic + ": decoding image (heif): HEIC support needs libheif1 (apt install libheif1)\n"));
  EXPECT_THAT(listDir(outDir), ElementsAre("people.json", "tiny.jpg")) << "nothing written for the HEIC";

  // Writing needs its library as reading does.
  dynlib::replaceForTests("libavif.so.15", "libavif-not-installed.so.0");
  // The PNG input was read without trouble in the previous run, so the failure here comes from the
  // AVIF side.
  EXPECT_EQ(run({"--to", "avif", "-d", outDir, png}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, testing::StartsWith(png + ": AVIF support needs libavif15 (apt install libavif15)\n"));
  EXPECT_THAT(listDir(outDir), ElementsAre("people.json", "tiny.jpg"));

  // Found again once the name is back.
  dynlib::replaceForTests("libheif.so.1", "");
  dynlib::replaceForTests("libavif.so.15", "");
  EXPECT_EQ(run({"--to", "jpg", "-d", outDir, heic}, &out, &err), 0) << err;
  EXPECT_EQ(run({"--to", "avif", "-d", outDir, png}, &out, &err), 0) << err;
  // The photo and the AVIF join the two earlier files, which shows that the failures left nothing
  // lasting behind.
  EXPECT_THAT(listDir(outDir), ElementsAre("people.json", "photo.jpg", "tiny.avif", "tiny.jpg"));
}

// Each library opened on first use names its package when it is missing,
// for the formats that need it, and nothing is written for them.
TEST_F(HiddenLibrary, EachLoaderNamesItsPackage) {
  const std::string bmp = dir_.write("in/tiny.bmp", tinyBMP());
  const std::string csv = dir_.write("in/people.csv", "name,age\nAnn,31\n");
  std::string out, err;
  ASSERT_EQ(run({"--to", "png", "-d", dir_.file("in"), bmp}, &out, &err), 0) << err;
  const std::string png = dir_.file("in/tiny.png");
  const std::string xls = dir_.file("in/book.xls");
  const std::string md = dir_.write("in/notes.md", "# Notes\n\nSome *text*.\n");
  const std::string svg =
      dir_.write("in/dot.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><circle cx=\"2\" cy=\"2\" r=\"2\"/></svg>");
  // Writes a one-cell workbook through ssconvert. The result is checked only when that program is
  // installed; otherwise the XLS row of the table is passed over in the loop.
  Status madeXls =
      testing_support::writeWithSsconvert({{"Sheet1", {{0, 0, testing_support::BookCell::kString, "a", ""}}}}, xls);
  const bool haveXls = ::access("/usr/bin/ssconvert", X_OK) == 0;
  if (haveXls) ASSERT_TRUE(madeXls) << madeXls.error().text();
  // Each row pairs a library with a conversion that needs it, either to read the input (XLS, SVG)
  // or to write the output (AVIF, XLSX, PDF).
  struct Case {
    const char* soname;
    std::string input;
    const char* target;
    const char* message;
  } cases[] = {
      {"libavif.so.15", png, "avif", "AVIF support needs libavif15 (apt install libavif15)"},
      {"libxlsxwriter.so.4", csv, "xlsx", "XLSX output needs libxlsxwriter4 (apt install libxlsxwriter4)"},
      {"libgsf-1.so.114", xls, "csv", "XLS support needs libgsf-1-114 (apt install libgsf-1-114)"},
      {"librsvg-2.so.2", svg, "png", "SVG support needs librsvg2-2 (apt install librsvg2-2)"},
      {"libpangocairo-1.0.so.0", md, "pdf",
       "PDF output of documents with structure needs libpangocairo-1.0-0 (apt install libpangocairo-1.0-0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    if (c.input == xls && !haveXls) continue;  // no ssconvert here
    // The directory is named after the target, such as out-avif, and the targets in the table all
    // differ. Two rows with the same target would share a directory, and the second would find the
    // first one's file where it expects none.
    const std::string outDir = dir_.file(std::string("out-") + c.target);
    dynlib::replaceForTests(c.soname, "libquarvel-hidden.so.0");
    EXPECT_EQ(run({"--to", c.target, "-d", outDir, c.input}, &out, &err), 1);
    // Restored straight after the run and before the checks, so one library is hidden at a time
    // and the second conversion below can succeed.
    dynlib::replaceForTests(c.soname, "");
    EXPECT_EQ(out, "");
    // Looks for the message anywhere in the text, since the input's path and other wording may
    // surround it.
    EXPECT_THAT(err, testing::HasSubstr(c.message));
    EXPECT_THAT(listDir(outDir), testing::IsEmpty()) << "nothing written";
    // And converted once the name is back.
    EXPECT_EQ(run({"--to", c.target, "-d", outDir, c.input}, &out, &err), 0) << err;
  }
}

}  // namespace

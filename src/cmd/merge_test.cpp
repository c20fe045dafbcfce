// --merge: every input that can become PDF pages joined into the one PDF of
// -o, in list order, a PDF's pages copied (the same text as the inputs), an
// image or a document through its own pdf target; one failing input fails
// the whole and writes nothing; one result line, or one JSON object with
// the inputs, and a summary that counts the inputs.
#include "process/process.h"
#include "testing/pdf_tools.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::listDir;
using testing_support::pdfToText;
using testing_support::runQuarvel;
using testing_support::ScratchDir;
using testing_support::textPagesPDF;

struct RunResult {
  int status;
  std::string out, err;
};

RunResult quarvel(const std::vector<std::string>& args, const ScratchDir& dir) {
  RunResult r;
  r.status = runQuarvel(args, dir.path(), &r.out, &r.err);
  return r;
}

// A 2 x 2 BMP of 24-bit pixels, rows padded to 4 bytes.
std::string tinyBMP() {
  std::string pixels;
  for (int row = 0; row < 2; ++row) pixels += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  auto le = [](uint32_t n, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(char((n >> (8 * i)) & 0xff));
    return s;
  };
  std::string header = "BM" + le(54 + uint32_t(pixels.size()), 4) + le(0, 4) + le(54, 4);
  header += le(40, 4) + le(2, 4) + le(2, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(uint32_t(pixels.size()), 4) +
            le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
  return header + pixels;
}

std::string pageCount(const std::string& pdf) {
  process::Result r = process::run({"qpdf", {"--show-npages", pdf}});
  return r.status ? r.output : "<qpdf failed: " + r.messages() + ">";
}

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("h.pdf", textPagesPDF({"Hand one", "Hand two", "Hand three"}));
    dir.write("p.bmp", tinyBMP());
    dir.write("n.md", "# Notes\n\nThe last words.\n");
  }
  ScratchDir dir;
};

TEST_F(Merge, EveryInputInListOrderWithTheInputsText) {
  RunResult r = quarvel({"--merge", "h.pdf", "p.bmp", "n.md", "-o", "all.pdf"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "h.pdf, p.bmp, n.md -> all.pdf\n");
  EXPECT_TRUE(r.err.starts_with("Converted 3 of 3 files in ")) << r.err;
  EXPECT_EQ(pageCount(dir.file("all.pdf")), "5\n");
  // The text of the PDF input, an empty page for the picture, the typeset notes.
  ASSERT_EQ(quarvel({"n.md", "--to", "pdf", "-o", "n.pdf"}, dir).status, 0);
  EXPECT_EQ(pdfToText(dir.file("all.pdf")), pdfToText(dir.file("h.pdf")) + "\f" + pdfToText(dir.file("n.pdf")));
  // --pages chooses in each input; --json gives one object naming the inputs.
  dir.write("g.pdf", textPagesPDF({"Other one", "Other two"}));
  r = quarvel({"--merge", "h.pdf", "n.pdf", "g.pdf", "-o", "firsts.pdf", "--pages", "1", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pdfToText(dir.file("firsts.pdf")), "Hand one\n\f" + pdfToText(dir.file("n.pdf")) + "Other one\n\f");
  EXPECT_NE(r.out.find("{\"input\": \"h.pdf\", \"output\": \"firsts.pdf\", \"status\": \"converted\", \"error\": null"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"inputs\": [\"h.pdf\", \"n.pdf\", \"g.pdf\"]}\n{\"summary\": {\"listed\": 3, \"converted\": 3, "
                       "\"failed\": 0, \"skipped\": 0, \"with_warnings\": 0"),
            std::string::npos) << r.out;
  // A page past the last of one input fails the merge, naming that input.
  r = quarvel({"--merge", "h.pdf", "n.pdf", "-o", "thirds.pdf", "--pages", "3"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("n.pdf: --pages: no page 3; the input has 1 page\n")) << r.err;
  EXPECT_EQ(dir.read("thirds.pdf"), "<missing>");
}

// The JPEG with an Exif block saying `orientation` put after its start marker.
std::string withOrientation(const std::string& jpeg, int orientation) {
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  exif += char(orientation);
  exif += std::string(7, '\0');
  const size_t length = exif.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 255) + exif + jpeg.substr(2);
}

std::string run(const std::string& program, const std::vector<std::string>& args, const ScratchDir& dir) {
  process::Result r = process::run({program, args, std::nullopt, dir.path()});
  return r.status ? r.output : "<" + program + " failed: " + r.messages() + ">";
}

// A JPEG's file is its page's image as it stands; a turn in its Exif turns the page; a mirrored one is drawn.
TEST_F(Merge, AJpegIsItsPagesImageAsItStands) {
  ASSERT_EQ(quarvel({"p.bmp", "--to", "jpg", "-o", "plain.jpg"}, dir).status, 0);
  const std::string jpeg = dir.read("plain.jpg");
  dir.write("turned.jpg", withOrientation(jpeg, 6));
  dir.write("mirrored.jpg", withOrientation(jpeg, 2));
  RunResult r = quarvel({"--merge", "plain.jpg", "turned.jpg", "mirrored.jpg", "h.pdf", "-o", "all.pdf"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pageCount(dir.file("all.pdf")), "6\n");
  const std::string info = run("pdfinfo", {"-f", "1", "-l", "3", "all.pdf"}, dir);
  EXPECT_NE(info.find("Page    1 size:  1.5 x 1.5 pts\nPage    1 rot:   0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  1.5 x 1.5 pts\nPage    2 rot:   90\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    3 rot:   0\n"), std::string::npos) << info;
  run("pdfimages", {"-all", "all.pdf", "out"}, dir);
  EXPECT_TRUE(dir.read("out-000.jpg") == jpeg);
  EXPECT_TRUE(dir.read("out-001.jpg") == withOrientation(jpeg, 6));
  EXPECT_TRUE(dir.read("out-002.jpg") == withOrientation(jpeg, 2));
  EXPECT_EQ(pdfToText(dir.file("all.pdf")), "\f\f\f" + pdfToText(dir.file("h.pdf")));
  // A JPEG that claims 60000 x 60000 pixels is refused, not embedded, and nothing is written.
  std::string vast = jpeg;
  const size_t frame = vast.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  vast.replace(frame + 5, 4, "\xEA\x60\xEA\x60");
  dir.write("vast.jpg", vast);
  r = quarvel({"--merge", "plain.jpg", "vast.jpg", "-o", "vast.pdf"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("vast.jpg: ")) << r.err;
  EXPECT_NE(r.err.find("60000 x 60000"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("vast.pdf"), "<missing>");
}

TEST_F(Merge, OneFailingInputFailsTheMergeAndWritesNothing) {
  dir.write("bad.pdf", "%PDF-1.4\nnothing more");
  dir.write("all.pdf", "earlier");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"h.pdf", "bad.pdf", "n.md"}, "bad.pdf: pdf: "},
      {{"h.pdf", "gone.md"}, "gone.md: no such file or directory\n"},
      {{"h.pdf", "n.md", "broken.bmp"}, "broken.bmp: "},
  };
  dir.write("broken.bmp", "BM not really");
  for (const auto& [inputs, line] : cases) {
    std::vector<std::string> args = {"--merge"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", "all.pdf"});
    RunResult r = quarvel(args, dir);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    EXPECT_NE(r.err.find(fmt::format("Converted 0 of {} files in ", inputs.size())), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("all.pdf"), "earlier");
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"all.pdf", "bad.pdf", "broken.bmp", "h.pdf", "n.md", "p.bmp"}));
}

TEST_F(Merge, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--merge", "h.pdf", "n.md", "--to", "pdf"}, 2, "Error: --merge requires -o OUTPUT.pdf\n"},
      // Without --to or -o it is the screen's usage error.
      {{"--merge", "h.pdf", "n.md"}, 1, "Error: --merge requires -o OUTPUT.pdf\n"},
      {{"--merge", "h.pdf", "n.md", "-o", "x.png"}, 2, "Error: --merge joins into pdf, not png\n"},
      {{"--merge", "h.pdf", "n.md", "--to", "docx", "-o", "x.pdf"}, 2, "Error: --merge joins into pdf, not docx\n"},
      {{"--merge", "h.pdf", "n.md", "-o", "x.pdf", "--shard", "0/2"}, 2,
       "Error: --merge makes one output; it cannot be sharded\n"},
      {{"--merge", "h.pdf", "n.md", "-o", "h.pdf"}, 2, "Error: -o h.pdf names an input\n"},
  };
  for (const auto& c : cases) {
    RunResult r = quarvel(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"h.pdf", "n.md", "p.bmp"}));
}

}  // namespace

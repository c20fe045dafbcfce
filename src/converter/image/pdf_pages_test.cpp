// PDF pages as pictures: the pixels poppler draws, one file a page under
// names no other file of the run holds, one multi-page TIFF, and documents
// that cannot be drawn refused with poppler's reason and nothing written.
#include "converter/image/pdf_pages.h"

#include "converter/image/image_codecs.h"
#include "process/process.h"
#include "testing/hostile.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace converter {
namespace {

using testing_support::listDir;
using testing_support::runQuarvel;
using testing_support::ScratchDir;

// A PDF of the objects given (object 1 first), with a cross-reference table.
std::string pdfOf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t at : offsets) out += fmt::format("{:010} 00000 n \n", at);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// A document of empty pages, each `sides[i]` points square.
std::string squarePages(const std::vector<std::string>& sides) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (size_t i = 0; i < sides.size(); ++i) kids += fmt::format("{} 0 R ", i + 3);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, sides.size()));
  for (const std::string& side : sides)
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] >>", side, side));
  return pdfOf(objects);
}

// A document of `pages` empty pages of `side` points square.
std::string blankPages(int pages, std::string_view side) {
  return squarePages(std::vector<std::string>(size_t(pages), std::string(side)));
}

// A two-page document typeset by the program itself.
void writeTwoPages(const ScratchDir& dir, const std::string& name) {
  std::string md = "# Pages\n\nThe first words.\n\n";
  for (int i = 1; i <= 50; ++i) md += fmt::format("Paragraph {} of a document that runs past one page.\n\n", i);
  dir.write(name + ".md", md);
  std::string out, err;
  ASSERT_EQ(runQuarvel({name + ".md", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
}

Expected<Image> readPNG(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return Error("cannot open " + path);
  Expected<Image> image = decodePNG(in);
  std::fclose(in);
  return image;
}

// What identify says of each picture in a file: "WxH" per frame, one a line.
std::string identify(const std::string& path) {
  process::Result r = process::run({"identify", {"-format", "%wx%h %m\n", path}});
  return r.status ? r.output : "<identify failed: " + r.messages() + ">";
}

TEST(PdfPagesTest, EveryPageIsThePicturePopplerDrawsAt150Dpi) {
  ScratchDir dir;
  writeTwoPages(dir, "report");
  std::string out, err;
  ASSERT_EQ(runQuarvel({"report.pdf", "--to", "png"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "report.pdf -> report-1.png, report-2.png\n");
  process::Result ref = process::run({"pdftocairo", {"-png", "-r", "150", "report.pdf", "ref"}, std::nullopt, dir.path()});
  ASSERT_TRUE(ref.status) << ref.messages();
  for (std::string page : {"1", "2"}) {
    Expected<Image> ours = readPNG(dir.file("report-" + page + ".png"));
    Expected<Image> theirs = readPNG(dir.file("ref-" + page + ".png"));
    ASSERT_TRUE(ours && theirs) << page;
    EXPECT_EQ(ours->width, 1275u);  // a letter page, 8.5 x 11 inches
    EXPECT_EQ(ours->height, 1650u);
    EXPECT_EQ(ours->width, theirs->width);
    EXPECT_EQ(ours->height, theirs->height);
    EXPECT_TRUE(ours->pixels == theirs->pixels) << "page " << page;
  }
}

TEST(PdfPagesTest, EachTargetGetsEveryPageAndTiffHoldsThemInOneFile) {
  ScratchDir dir;
  writeTwoPages(dir, "r");
  struct Case {
    std::string target, line;
    std::vector<std::pair<std::string, std::string>> files;  // name, what identify says
  };
  const Case cases[] = {
      {"jpg", "r.pdf -> r-1.jpg, r-2.jpg", {{"r-1.jpg", "1275x1650 JPEG\n"}, {"r-2.jpg", "1275x1650 JPEG\n"}}},
      {"webp", "r.pdf -> r-1.webp, r-2.webp", {{"r-1.webp", "1275x1650 WEBP\n"}, {"r-2.webp", "1275x1650 WEBP\n"}}},
      {"tiff", "r.pdf -> r.tiff", {{"r.tiff", "1275x1650 TIFF\n1275x1650 TIFF\n"}}},
  };
  for (const Case& c : cases) {
    std::string out, err;
    ASSERT_EQ(runQuarvel({"r.pdf", "--to", c.target}, dir.path(), &out, &err), 0) << err;
    EXPECT_EQ(out, c.line + "\n");
    for (const auto& [name, shown] : c.files) EXPECT_EQ(identify(dir.file(name)), shown) << name;
  }
}

TEST(PdfPagesTest, OnePageKeepsTheNameAndPageNamesKeepOffOtherOutputs) {
  ScratchDir dir;
  dir.write("one.md", "# One page\n");
  std::string out, err;
  ASSERT_EQ(runQuarvel({"one.md", "--to", "pdf"}, dir.path(), &out, &err), 0) << err;
  ASSERT_EQ(runQuarvel({"one.pdf", "--to", "webp"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out, "one.pdf -> one.webp\n");
  // Another input of the run would become a-1.png: names go in list order, whichever conversion ends first.
  std::filesystem::rename(dir.file("one.webp"), dir.file("a-1.webp"));
  writeTwoPages(dir, "a");
  for (std::string jobs : {"1", "4"}) {
    ASSERT_EQ(runQuarvel({"a.pdf", "a-1.webp", "--to", "png", "-j", jobs}, dir.path(), &out, &err), 0) << err;
    EXPECT_EQ(out, "a.pdf -> a-1.png, a-2.png\na-1.webp -> a-1_converted.png\n") << jobs;
    ASSERT_EQ(runQuarvel({"a-1.webp", "a.pdf", "--to", "png", "-j", jobs}, dir.path(), &out, &err), 0) << err;
    EXPECT_EQ(out, "a-1.webp -> a-1.png\na.pdf -> a-1_converted.png, a-2.png\n") << jobs;
  }
  EXPECT_EQ(identify(dir.file("a-1_converted.png")), "1275x1650 PNG\n");
  // One output named for several pages is refused.
  EXPECT_EQ(runQuarvel({"a.pdf", "-o", "page.png"}, dir.path(), &out, &err), 1);
  EXPECT_NE(err.find("a.pdf: pdf: 2 pages are drawn, one picture each; the output names one file"),
            std::string::npos) << err;
  EXPECT_EQ(dir.read("page.png"), "<missing>");
}

// Pages 72, 144, ... 720 points square: each page's picture tells which page it is.
TEST(PdfPagesTest, PagesChoosesThePagesAndDpiAndResizeTheirSize) {
  ScratchDir dir;
  std::vector<std::string> sides;
  for (int i = 1; i <= 10; ++i) sides.push_back(std::to_string(72 * i));
  dir.write("d.pdf", squarePages(sides));
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::vector<std::pair<std::string, std::string>> files;  // name, what identify says
  };
  const Case cases[] = {
      {{"--to", "png", "--pages", "2-3"}, "d.pdf -> d-2.png, d-3.png", {{"d-2.png", "300x300 PNG\n"}, {"d-3.png", "450x450 PNG\n"}}},
      // Numbered to the width of the last page chosen, in the file's order, each once.
      {{"--to", "png", "--pages", "10,1,1", "--dpi", "72"}, "d.pdf -> d-01.png, d-10.png", {{"d-01.png", "72x72 PNG\n"}, {"d-10.png", "720x720 PNG\n"}}},
      {{"--to", "jpg", "--pages", "4", "--dpi", "36"}, "d.pdf -> d.jpg", {{"d.jpg", "144x144 JPEG\n"}}},
      {{"--to", "tiff", "--pages", "1,5", "--resize", "100"}, "d.pdf -> d.tiff", {{"d.tiff", "100x100 TIFF\n100x100 TIFF\n"}}},
      // Drawn to the size, enlarged too; WxH! stretches; N% of the size at the resolution.
      {{"--to", "png", "--pages", "1", "--resize", "500x400", "-o", "box.png"}, "d.pdf -> box.png", {{"box.png", "400x400 PNG\n"}}},
      {{"--to", "png", "--pages", "1", "--resize", "30x20!", "-o", "exact.png"}, "d.pdf -> exact.png", {{"exact.png", "30x20 PNG\n"}}},
      {{"--to", "webp", "--pages", "2", "--dpi", "300", "--resize", "10%", "-o", "p.webp"}, "d.pdf -> p.webp", {{"p.webp", "60x60 WEBP\n"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"d.pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out, err;
    ASSERT_EQ(runQuarvel(args, dir.path(), &out, &err), 0) << err;
    EXPECT_EQ(out, c.line + "\n");
    for (const auto& [name, shown] : c.files) {
      EXPECT_EQ(identify(dir.file(name)), shown) << name;
      std::filesystem::remove(dir.file(name));
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"d.pdf"}) << c.line;
  }
  // A page past the last fails naming the count, and nothing is written.
  std::string out, err;
  EXPECT_EQ(runQuarvel({"d.pdf", "--to", "png", "--pages", "9-12"}, dir.path(), &out, &err), 1);
  EXPECT_TRUE(err.starts_with("d.pdf: --pages: no page 11; the input has 10 pages\n")) << err;
  EXPECT_EQ(runQuarvel({"d.pdf", "--to", "png", "--pages", "2,3", "-o", "one.png"}, dir.path(), &out, &err), 2);
  EXPECT_EQ(err, "Error: --pages chooses several pages, one png file each; -o names one output, use -d\n");
  EXPECT_EQ(runQuarvel({"d.pdf", "--to", "tiff", "--pages", "2,3", "-o", "two.tiff"}, dir.path(), &out, &err), 0) << err;
  std::filesystem::remove(dir.file("two.tiff"));
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"d.pdf"});
  // Every page or none: a page's name taken meanwhile (-n keeps it) takes the pages named before it back.
  dir.write("d-2.png", "old");
  EXPECT_EQ(runQuarvel({"d.pdf", "--to", "png", "--pages", "1-3", "-n"}, dir.path(), &out, &err), 1);
  EXPECT_TRUE(err.starts_with("d.pdf: writing output: d-2.png: File exists\n")) << err;
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"d-2.png", "d.pdf"}));
  EXPECT_EQ(dir.read("d-2.png"), "old");
}

TEST(PdfPagesTest, DocumentsThatCannotBeDrawnFailWithTheReasonAndLeaveNothing) {
  ScratchDir dir;
  writeTwoPages(dir, "plain");
  process::Result locked = process::run(
      {"qpdf", {"--encrypt", "secret", "secret", "256", "--", "plain.pdf", "locked.pdf"}, std::nullopt, dir.path()});
  ASSERT_TRUE(locked.status) << locked.messages();
  const std::string plain = dir.read("plain.pdf");
  dir.write("cut.pdf", plain.substr(0, plain.size() / 4));
  testing_support::keepHostile(dir.write("vast.pdf", blankPages(1, "1000000")), "pdf-vast-page.pdf");
  testing_support::keepHostile(dir.write("many.pdf", blankPages(int(kMaxPDFPages) + 1, "10")), "pdf-many-pages.pdf");
  std::filesystem::remove(dir.file("plain.pdf"));
  std::filesystem::remove(dir.file("plain.md"));
  const std::pair<std::string, std::string> cases[] = {
      {"locked.pdf", "locked.pdf: pdf: Document is encrypted\n"},
      {"cut.pdf", "cut.pdf: pdf: PDF document is damaged\n"},
      {"vast.pdf", "vast.pdf: pdf: image is too large: 2083334 x 2083334 pixels (at most 268435456)\n"},
      {"many.pdf", "many.pdf: pdf: the document has 1001 pages; at most 1000 are drawn\n"},
  };
  for (const auto& [name, line] : cases) {
    std::string out, err;
    EXPECT_EQ(runQuarvel({name, "--to", "png"}, dir.path(), &out, &err), 1) << name;
    EXPECT_TRUE(err.starts_with(line)) << err;
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"cut.pdf", "locked.pdf", "many.pdf", "vast.pdf"}));
}

}  // namespace
}  // namespace converter

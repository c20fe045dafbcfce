// Frames and pages chosen and written: one file a picture under numbered
// names, one multi-page TIFF, one animation of a TIFF's pages, bad choices
// named with the count, and a TIFF whose pages loop read once each.
#include "converter/converter.h"

#include "converter/image/image.h"
#include "converter/image/image_codecs.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace converter {
namespace {

using testing_support::listDir;
using testing_support::ScratchDir;

std::string run(const std::string& program, std::vector<std::string> args) {
  process::Result r = process::run({program, std::move(args)});
  EXPECT_TRUE(r.status) << program << ": " << r.errors;
  return r.output;
}

// The colour of a picture file's top-left pixel, as 0xRRGGBB, by our decoders.
uint32_t topLeft(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0xdeadbeef;
  std::string format;
  Expected<Image> image = decodeImage(f, &format);
  std::fclose(f);
  if (!image) return 0xdeadbeef;
  uint8_t rgba[4];
  std::vector<uint8_t> row(size_t{image->width} * 4);
  rowToRGBA8(*image, 0, row.data());
  std::memcpy(rgba, row.data(), 4);
  return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

constexpr uint32_t kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff,
                                 0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080};

// A GIF of 12 frames of 16 x 12, one colour each, its delays 10, 20, ... 120 ms.
std::string twelveFrames(const ScratchDir& dir) {
  Animation a;
  a.width = 16, a.height = 12;
  for (size_t f = 0; f < 12; ++f) {
    Image frame;
    EXPECT_TRUE(allocateImage(frame, "test", 16, 12, PixelModel::RGBA, 8));
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      frame.pixels[i] = uint8_t(kColours[f] >> 16), frame.pixels[i + 1] = uint8_t(kColours[f] >> 8);
      frame.pixels[i + 2] = uint8_t(kColours[f]), frame.pixels[i + 3] = 255;
    }
    a.frames.push_back(std::move(frame));
    a.delays.push_back(uint32_t(10 * (f + 1)));
  }
  const std::string path = dir.file("anim.gif");
  FILE* f = std::fopen(path.c_str(), "w+b");
  EXPECT_TRUE(encodeGIFAnimation(a, f));
  std::fclose(f);
  return path;
}

// A TIFF of five pages made by ImageMagick, red, lime, blue, yellow, magenta.
std::string fivePages(const ScratchDir& dir) {
  const std::string path = dir.file("pages.tif");
  run("/usr/bin/convert", {"-size", "20x10", "xc:red", "xc:lime", "xc:blue", "xc:yellow", "xc:magenta", path});
  return path;
}

Result convert(const std::string& input, const std::string& target, const std::string& pages, const std::string& dir) {
  Conversion job = conversionOf(input, "", target);
  if (!pages.empty()) {
    job.settings.pages = PageSelection{};
    if (pages != "all") {
      for (size_t at = 0; at < pages.size();) {
        size_t comma = pages.find(',', at);
        std::string run = pages.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = run.find('-');
        const uint32_t first = uint32_t(std::stoul(run.substr(0, dash)));
        const uint32_t last = dash == std::string::npos ? first : uint32_t(std::stoul(run.substr(dash + 1)));
        job.settings.pages->runs.push_back({first, last});
        at = comma == std::string::npos ? pages.size() : comma + 1;
      }
    }
  }
  return Convert(std::move(job), dir);
}

TEST(ImageFrames, EveryChosenPageOrFrameGetsAFileOfItsOwn) {
  ScratchDir dir;
  const std::string tiff = fivePages(dir), gif = twelveFrames(dir);
  const struct {
    std::string input, pages;
    std::vector<std::pair<std::string, uint32_t>> files;  // name and colour
  } kCases[] = {
      {tiff, "all", {{"pages-1.png", 0xff0000}, {"pages-2.png", 0x00ff00}, {"pages-3.png", 0x0000ff},
                     {"pages-4.png", 0xffff00}, {"pages-5.png", 0xff00ff}}},
      {tiff, "2-3", {{"pages-2.png", 0x00ff00}, {"pages-3.png", 0x0000ff}}},
      {tiff, "4", {{"pages.png", 0xffff00}}},
      {gif, "1,9-10,12", {{"anim-01.png", kColours[0]}, {"anim-09.png", kColours[8]}, {"anim-10.png", kColours[9]},
                          {"anim-12.png", kColours[11]}}},
      {gif, "3,5", {{"anim-3.png", kColours[2]}, {"anim-5.png", kColours[4]}}},
  };
  for (const auto& c : kCases) {
    ScratchDir out;
    Result r = convert(c.input, "png", c.pages, out.path());
    ASSERT_FALSE(r.Err) << c.input << " " << c.pages << ": " << r.Err->text();
    EXPECT_TRUE(r.Warnings.empty()) << c.pages;
    std::vector<std::string> names;
    for (const auto& [name, colour] : c.files) {
      names.push_back(name);
      EXPECT_EQ(topLeft(out.file(name)), colour) << c.pages << " " << name;
    }
    EXPECT_EQ(listDir(out.path()), names) << c.input << " " << c.pages;
  }
}

TEST(ImageFrames, ChosenPicturesGoIntoOneTiffOrOneAnimation) {
  ScratchDir dir;
  const std::string tiff = fivePages(dir), gif = twelveFrames(dir);
  // GIF frames into one TIFF of twelve pages, each a frame.
  Result r = convert(gif, "tiff", "all", dir.path());
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%p ", dir.file("anim.tiff")}), "0 1 2 3 4 5 6 7 8 9 10 11 ");
  FILE* f = std::fopen(dir.file("anim.tiff").c_str(), "rb");
  Expected<std::unique_ptr<TIFFPages>> pages = TIFFPages::open(f);
  ASSERT_TRUE(pages);
  ASSERT_EQ((*pages)->count(), 12u);
  for (uint32_t p = 1; p <= 12; ++p) {
    Expected<Image> page = (*pages)->page(p);
    ASSERT_TRUE(page);
    EXPECT_EQ(uint32_t(page->pixels[0]) << 16 | uint32_t(page->pixels[1]) << 8 | page->pixels[2], kColours[p - 1]) << p;
  }
  pages = Error("");
  std::fclose(f);
  // Without --pages a TIFF holds one picture of an animation, and says so.
  ScratchDir first;
  r = convert(gif, "tiff", "", first.path());
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Warnings, std::vector<std::string>{"kept frame 1 of 12"});
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%p ", first.file("anim.tiff")}), "0 ");

  // A TIFF's pages stay pages in a TIFF, and become frames of a second each in an animation.
  r = convert(tiff, "tiff", "", dir.path());
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%p ", r.OutputPath}), "0 1 2 3 4 ");
  r = convert(tiff, "gif", "", dir.path());
  ASSERT_FALSE(r.Err);
  EXPECT_TRUE(r.Warnings.empty());
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%T ", r.OutputPath}), "100 100 100 100 100 ");
  // Chosen frames keep their delays.
  r = convert(gif, "webp", "2,4", dir.path());
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%T ", r.OutputPath}), "2 4 ");
}

TEST(ImageFrames, PagesOfSeveralSizesShareTheLargestCanvas) {
  ScratchDir dir;
  const std::string tiff = dir.file("sizes.tif");
  run("/usr/bin/convert", {"-size", "40x10", "xc:red", "-size", "10x30", "xc:blue", tiff});
  Result r = convert(tiff, "webp", "", dir.path());
  ASSERT_FALSE(r.Err) << r.Err->text();
  FILE* f = std::fopen(r.OutputPath.c_str(), "rb");
  Expected<Animation> a = decodeWebPAnimation(f);
  std::fclose(f);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 40u);
  EXPECT_EQ(a->height, 30u);
  ASSERT_EQ(a->frames.size(), 2u);
  // The blue page at the top left, transparent beside it.
  const Image& blue = a->frames[1];
  EXPECT_EQ(blue.pixels[2], 255);
  EXPECT_EQ(blue.pixels[3], 255);
  EXPECT_EQ(blue.pixels[(20 * 40 + 30) * 4 + 3], 0);
}

TEST(ImageFrames, ChoicesPastTheLastAndOneFileForSeveralAreRefused) {
  ScratchDir dir;
  const std::string tiff = fivePages(dir), gif = twelveFrames(dir);
  const struct {
    std::string input, target, pages, error;
  } kCases[] = {
      {tiff, "png", "6", "--pages: no page 6; the input has 5 pages"},
      {tiff, "png", "2-9", "--pages: no page 6; the input has 5 pages"},
      {gif, "gif", "13", "--pages: no frame 13; the input has 12 frames"},
      {gif, "mp4", "12-14", "--pages: no frame 13; the input has 12 frames"},
  };
  for (const auto& c : kCases) {
    ScratchDir out;
    Result r = convert(c.input, c.target, c.pages, out.path());
    ASSERT_TRUE(r.Err) << c.pages;
    EXPECT_EQ(r.Err->text(), c.error);
    EXPECT_TRUE(listDir(out.path()).empty());
  }
  // One output named for several pictures: nothing written.
  Conversion job = conversionOf(tiff, dir.file("one.png"), "png");
  job.settings.pages = PageSelection{{{2, 3}}};
  job.nameOutput = [](std::string_view) { return std::string(); };
  Result r = ConvertTo(job);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "tiff: 2 pages are chosen, one picture each; the output names one file");
  EXPECT_FALSE(std::filesystem::exists(dir.file("one.png")));
}

// Pages are read one at a time, their pixels together bounded all the same.
TEST(ImageFrames, ThePixelsOfAllPagesAreBounded) {
  ScratchDir dir;
  std::vector<std::string> args{"-size", "20x10"};
  for (int i = 0; i < 17; ++i) args.push_back("xc:red");
  args.push_back(dir.file("many.tif"));
  run("/usr/bin/convert", args);
  setImagePixelLimit(200);  // 17 pages of 200 pixels: past 16 x 200
  ScratchDir out;
  Result r = convert(dir.file("many.tif"), "png", "all", out.path());
  Result sixteen = convert(dir.file("many.tif"), "tiff", "1-16", out.path());
  setImagePixelLimit(kMaxImagePixels);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "decoding image (tiff): tiff: pages are too large: more than 3200 pixels in all");
  EXPECT_EQ(r.Err->kind(), ErrorKind::kTooLarge);
  EXPECT_FALSE(sixteen.Err) << sixteen.Err->text();
  EXPECT_EQ(listDir(out.path()), std::vector<std::string>{"many.tiff"});
}

// From the command line: -o names one output, so several pages chosen for
// one file each is a usage error before anything runs; one page is fine.
TEST(ImageFrames, OneOutputPathTakesOneChosenPage) {
  ScratchDir dir;
  fivePages(dir);
  std::string out, err;
  EXPECT_EQ(testing_support::runQuarvel({"pages.tif", "--to", "png", "--pages", "2-3", "-o", "x.png"}, dir.path(), &out, &err), 2);
  EXPECT_EQ(err, "Error: --pages chooses several pages, one png file each; -o names one output, use -d\n");
  EXPECT_EQ(testing_support::runQuarvel({"pages.tif", "--to", "png", "--pages", "3", "-o", "x.png"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(topLeft(dir.file("x.png")), 0x0000ffu);
  // Several into one TIFF or one animation are one output.
  EXPECT_EQ(testing_support::runQuarvel({"pages.tif", "--to", "gif", "--pages", "2-3", "-o", "x.gif"}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%p ", dir.file("x.gif")}), "0 1 ");
}

TEST(ImageFrames, ATiffWhosePagesLoopGivesEachPageOnce) {
  ScratchDir dir;
  const std::string two = dir.file("two.tif");
  run("/usr/bin/convert", {"-size", "8x8", "xc:red", "xc:blue", "-compress", "none", two});
  // The second directory's link to the next points back at the first.
  std::string bytes = testing_support::readFile(two);
  ASSERT_EQ(bytes.substr(0, 2), "II");
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
  const uint32_t first = u32(4);
  const uint32_t second = u32(first + 2 + 12 * u16(first));
  ASSERT_NE(second, 0u);
  std::memcpy(bytes.data() + second + 2 + 12 * u16(second), &first, 4);
  const std::string loop = dir.write("loop.tif", bytes);
  ScratchDir out;
  Result r = convert(loop, "png", "all", out.path());
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(listDir(out.path()), (std::vector<std::string>{"loop-1.png", "loop-2.png"}));
  EXPECT_EQ(topLeft(out.file("loop-2.png")), 0x0000ffu);
  r = convert(loop, "png", "", out.path());
  EXPECT_EQ(r.Warnings, std::vector<std::string>{"kept page 1 of 2"});
}

}  // namespace
}  // namespace converter

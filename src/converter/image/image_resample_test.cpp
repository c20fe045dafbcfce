// Resizing: the sizes each geometry gives, and the resampler against vips's
// Lanczos-3 and on alpha, 16-bit and palette pictures.
#include "converter/image/image_resample.h"

#include "converter/image/image.h"
#include "converter/image/image_codecs.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

namespace converter {
namespace {

using Kind = Geometry::Kind;

// Each row gives a source size, a geometry as kind, width, height and percent, and the size
// expected. Two rows pin the rounding: half of 333 x 101 is 166.5 x 50.5 and becomes 167 x 51,
// while 1001 x 3 at width 10 would have a height of 0.03 and is lifted to 1.
TEST(ResizedSize, Geometries) {
  struct Case {
    uint32_t w, h;
    Geometry g;
    uint64_t ow, oh;
  } cases[] = {
      // Landscape and portrait into a box: the binding side exact, the other rounded.
      {4000, 3000, {Kind::kBox, 1920, 1080}, 1440, 1080},
      {4000, 3000, {Kind::kBox, 1920, 1920}, 1920, 1440},
      {3000, 4000, {Kind::kBox, 1920, 1080}, 810, 1080},
      {3000, 4000, {Kind::kWidth, 1000}, 1000, 1333},
      {4000, 3000, {Kind::kHeight, 0, 1000}, 1333, 1000},
      {1001, 3, {Kind::kWidth, 10}, 10, 1},  // never below one pixel
      // Never enlarging: a picture already inside keeps its size.
      {640, 480, {Kind::kBox, 1920, 1080}, 640, 480},
      {640, 480, {Kind::kWidth, 641}, 640, 480},
      {640, 480, {Kind::kHeight, 0, 480}, 640, 480},
      {640, 480, {Kind::kBox, 640, 100}, 133, 100},
      // Exactly, enlarging or not, the aspect ratio given up.
      {640, 480, {Kind::kExact, 64, 64}, 64, 64},
      {640, 480, {Kind::kExact, 1000, 10}, 1000, 10},
      // Percentages, rounded, at least one pixel, enlarging allowed.
      {640, 480, {Kind::kPercent, 0, 0, 50}, 320, 240},
      {333, 101, {Kind::kPercent, 0, 0, 50}, 167, 51},
      {640, 480, {Kind::kPercent, 0, 0, 150}, 960, 720},
      {10, 10, {Kind::kPercent, 0, 0, 0.5}, 1, 1},
  };
  for (const Case& c : cases) {
    const auto [w, h] = resizedSize(c.w, c.h, c.g);
    // The cases have no names, so the message spells out the input size and geometry to show which
    // row failed.
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h << " kind " << int(c.g.kind) << " " << c.g.width << "x" << c.g.height;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h << " kind " << int(c.g.kind) << " " << c.g.width << "x" << c.g.height;
  }
}

// Gradients, waves and rings: detail at several scales, none finer than the pixel grid.
Image smooth(uint32_t w, uint32_t h) {
  Image image;
  image.model = PixelModel::RGB;
  image.width = w;
  image.height = h;
  // The wave channels stay between 28 and 228 and the ramp below 255, so no cast to a byte wraps
  // and makes an edge that the filters would ring on.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(),
                          {uint8_t(x * 255 / w), uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07)),
                           uint8_t(128 + 100 * std::sin(std::hypot(x - 200.0, y - 150.0) * 0.15))});
  return image;
}

// Peak signal-to-noise ratio in decibels, over all four RGBA channels. The bound of 40 used by the
// tests means a mean squared error of at most about 6.5, or some 2.5 levels of 255. For RGB
// pictures the alpha is 255 on both sides, which adds zero error and lowers the mean by a quarter.
double psnr(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  const std::vector<uint8_t> pa = toRGBA8(a), pb = toRGBA8(b);
  // Rasters of different sizes score 0, which fails every threshold here and keeps the loop from
  // reading past the shorter one.
  if (pa.size() != pb.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < pa.size(); ++i) sum += (double(pa[i]) - pb[i]) * (double(pa[i]) - pb[i]);
  const double mse = sum / pa.size();
  // Identical pictures would divide by zero, so 99 stands for a perfect match.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Both resizers start from the same pixels, because the source goes to vips as a lossless PNG and
// its result is read back from another. Needs the vips program at /usr/bin/vips.
TEST(Resample, MatchesVipsLanczos3) {
  testing_support::ScratchDir dir;
  const Image source = smooth(400, 300);
  {
    FILE* f = std::fopen(dir.file("in.png").c_str(), "wb");
    ASSERT_TRUE(encodePNG(source, f));
    // Closing flushes the stream; vips opens the file by name and would otherwise find it
    // incomplete.
    std::fclose(f);
  }
  // Kept as text because the same string is passed to vips and parsed for the size computed below.
  for (const char* scale : {"0.5", "0.4", "0.25"}) {
    const double s = std::strtod(scale, nullptr);
    process::Result r = process::run(process::Command{
        "/usr/bin/vips", {"resize", dir.file("in.png"), dir.file("out.png"), scale, "--kernel", "lanczos3"}});
    ASSERT_TRUE(r.status) << r.output;
    FILE* f = std::fopen(dir.file("out.png").c_str(), "rb");
    Expected<Image> theirs = decodePNG(f);
    std::fclose(f);
    ASSERT_TRUE(theirs) << theirs.error().text();
    // The scales give whole sizes, 200 x 150, 160 x 120 and 100 x 75, so rounding cannot make the
    // two results differ in size.
    Expected<Image> ours = resampleImage(source, uint64_t(std::lround(400 * s)), uint64_t(std::lround(300 * s)));
    ASSERT_TRUE(ours) << ours.error().text();
    EXPECT_GE(psnr(*ours, *theirs), 40) << "scale " << scale;
  }
}

// The scale is a divisor of 1, 2, 4 or 8, and both reduced sides must still reach the target. 6000
// / 4 is exactly 1500, so 4 is allowed for 1500 x 1000; a width of 3001 rules out even 2, which
// gives 3000. For 100 x 100 a divisor of 8 gives 13 after rounding up, short of 14, so 4 is
// expected.
TEST(JPEGShrinkOnLoad, TheLargestScaleThatStaysAboveTheTarget) {
  struct Case {
    uint64_t w, h, tw, th;
    int scale;
  } cases[] = {
      {6000, 4000, 1920, 1280, 2}, {6000, 4000, 1500, 1000, 4}, {6000, 4000, 1499, 999, 4},
      {6000, 4000, 750, 500, 8},   {6000, 4000, 6000, 4000, 1}, {6000, 4000, 3001, 100, 1},
      {6001, 4001, 751, 501, 8},   // sides rounded up
      {100, 100, 14, 13, 4},       {4000, 6000, 1280, 1920, 2}, {640, 480, 1000, 10, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegScaleFor(c.w, c.h, c.tw, c.th), c.scale) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
}

TEST(JPEGShrinkOnLoad, DecodesAtTheScaleThenResamplesLikeVips) {
  testing_support::ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg");
  {
    FILE* f = std::fopen(jpeg.c_str(), "wb");
    ASSERT_TRUE(encodeJPEG(smooth(37, 21), f, 95));
    std::fclose(f);
  }
  // Odd sides show the rounding up: 37 x 21 at 2 is 18.5 x 10.5 and becomes 19 x 11, and at 8 it
  // is about 4.6 x 2.6 and becomes 5 x 3.
  for (auto [scale, w, h] : {std::tuple{1, 37u, 21u}, {2, 19u, 11u}, {4, 10u, 6u}, {8, 5u, 3u}}) {
    FILE* f = std::fopen(jpeg.c_str(), "rb");
    Expected<Image> small = decodeJPEGAtScale(f, scale);
    std::fclose(f);
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(small->width, w) << scale;
    EXPECT_EQ(small->height, h) << scale;
  }
  {
    FILE* f = std::fopen(jpeg.c_str(), "wb");
    ASSERT_TRUE(encodeJPEG(smooth(1600, 1200), f, 95));
    std::fclose(f);
  }
  // 1/4 exactly, and 1/2 then resampled from 800 to 700 pixels.
  for (auto [width, scale] : {std::pair{400u, "0.25"}, {700u, "0.4375"}}) {
    Conversion job = conversionOf(jpeg, dir.file("ours.png"), "png");
    // Only the width is given; the height follows from the 4:3 source, which is what the check on
    // width * 3 / 4 relies on. The scales handed to vips are the same widths over 1600, so 700 is
    // 0.4375.
    job.settings.resize = Geometry{Kind::kWidth, width};
    ASSERT_TRUE(convertImage(job));
    process::Result r = process::run(process::Command{
        "/usr/bin/vips", {"resize", jpeg, dir.file("theirs.png"), scale, "--kernel", "lanczos3"}});
    ASSERT_TRUE(r.status) << r.output;
    auto read = [&](const std::string& name) {
      FILE* f = std::fopen(dir.file(name).c_str(), "rb");
      Expected<Image> image = decodePNG(f);
      std::fclose(f);
      return image;
    };
    Expected<Image> ours = read("ours.png"), theirs = read("theirs.png");
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->width, width);
    EXPECT_EQ(ours->height, width * 3 / 4);
    EXPECT_GE(psnr(*ours, *theirs), 40) << width;
  }
}

// JPEG to JPEG streams the decoder into the resampler into the encoder: the
// bytes of the three steps run one after another, and a damaged file fails
// without an output.
TEST(JPEGShrinkOnLoad, JPEGToJPEGInOnePassGivesTheStepsBytes) {
  testing_support::ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg");
  std::string bytes;
  {
    char* buffer = nullptr;
    size_t length = 0;
    // With open_memstream the buffer and length are valid only after a flush or close, and the
    // caller frees the buffer, so the copy sits between fclose and free.
    FILE* f = open_memstream(&buffer, &length);
    ASSERT_TRUE(encodeJPEG(smooth(1600, 1200), f, 95));
    std::fclose(f);
    bytes.assign(buffer, length);
    std::free(buffer);
  }
  dir.write("in.jpg", bytes);
  Conversion job = conversionOf(jpeg, dir.file("out.jpg"), "jpg");
  job.settings.resize = Geometry{Kind::kWidth, 700};
  ASSERT_TRUE(convertImage(job));
  FILE* f = std::fopen(jpeg.c_str(), "rb");
  // The divisor is 2 because half of 1600 is 800, still at least 700, while a quarter is only 400.
  Expected<Image> half = decodeJPEGAtScale(f, 2);
  std::fclose(f);
  ASSERT_TRUE(half);
  // The height is 1200 * 700 / 1600 = 525, the size the width geometry gives for the full picture.
  Expected<Image> small = resampleImage(*half, 700, 525);
  ASSERT_TRUE(small);
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  // Byte equality depends on the quality too: this must be the one convertImage uses when the job
  // sets none.
  ASSERT_TRUE(encodeJPEG(*small, out, kJPEGQuality));
  std::fclose(out);
  const std::string expected(buffer, length);
  std::free(buffer);
  EXPECT_TRUE(testing_support::readFile(dir.file("out.jpg")) == expected);

  // The first half keeps the start of the stream and loses the rest, so the failure has to come
  // from the decoder and be reported through the whole chain.
  dir.write("cut.jpg", bytes.substr(0, bytes.size() / 2));
  Conversion cut = conversionOf(dir.file("cut.jpg"), dir.file("cut-out.jpg"), "jpg");
  cut.settings.resize = Geometry{Kind::kWidth, 700};
  Status s = convertImage(cut);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("decoding image (jpeg): jpeg: ")) << s.error().text();
  EXPECT_EQ(testing_support::readFile(dir.file("cut-out.jpg")), "<missing>");
}

TEST(Resample, KeepsModelAndDepth) {
  // A flat colour under varying alpha stays that colour: premultiplied
  // resampling lets no transparent black bleed into it.
  Image rgba;
  rgba.model = PixelModel::RGBA;
  rgba.width = 64;
  rgba.height = 64;
  for (uint32_t i = 0; i < 64 * 64; ++i)
    rgba.pixels.insert(rgba.pixels.end(), {200, 100, 50, uint8_t((i % 64) < 32 ? 0 : 255)});
  // Transparent pixels carry another colour that must not show.
  for (uint32_t i = 0; i < 64 * 64; ++i)
    if (rgba.pixels[i * 4 + 3] == 0) rgba.pixels[i * 4] = 0, rgba.pixels[i * 4 + 1] = 0, rgba.pixels[i * 4 + 2] = 0;
  // Going from 64 to 20 is no whole ratio, so some target pixels straddle the edge between the
  // transparent and opaque halves, where bleeding would show.
  Expected<Image> small = resampleImage(rgba, 20, 20);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->model, PixelModel::RGBA);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const uint8_t* p = small->row(y) + x * 4;
      // Where the filtered alpha falls to zero or below, the resampler writes black, so nearly
      // transparent pixels are left out of the colour check.
      if (p[3] < 8) continue;
      EXPECT_NEAR(p[0], 200, 1) << x << "," << y;
      EXPECT_NEAR(p[1], 100, 1) << x << "," << y;
      EXPECT_NEAR(p[2], 50, 1) << x << "," << y;
    }

  // 16-bit grey keeps its depth and its full range.
  Image gray;
  gray.model = PixelModel::Gray;
  gray.depth = 16;
  gray.width = 30;
  gray.height = 10;
  gray.pixels.resize(30 * 10 * 2);
  for (uint32_t i = 0; i < 300; ++i) {
    // 40000 lies above 32767, so reading the samples as signed or as single bytes would not give
    // it back.
    const uint16_t v = 40000;
    std::memcpy(gray.pixels.data() + i * 2, &v, 2);
  }
  Expected<Image> g = resampleImage(gray, 7, 3);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->depth, 16);
  EXPECT_EQ(g->pixels.size(), 7u * 3 * 2);
  for (uint32_t i = 0; i < 21; ++i) {
    uint16_t v;
    std::memcpy(&v, g->pixels.data() + i * 2, 2);
    // Exact equality holds because the weights of each pixel add up to 1, which leaves a flat
    // picture unchanged after rounding.
    EXPECT_EQ(v, 40000);
  }

  // A palette picture comes back as RGBA.
  Image palette;
  palette.model = PixelModel::Palette;
  palette.width = 4;
  palette.height = 4;
  // One entry is enough: all sixteen pixels use index 0, and enlarging a flat picture must return
  // that same colour.
  palette.palette = {{10, 20, 30, 255}};
  palette.pixels.assign(16, 0);
  Expected<Image> p = resampleImage(palette, 8, 8);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->model, PixelModel::RGBA);
  // Bytes 4 to 7 of a row are its second RGBA pixel, so these two checks read its red and its
  // alpha.
  EXPECT_EQ(p->row(3)[4], 10);
  EXPECT_EQ(p->row(3)[7], 255);
}

TEST(Resample, RefusesSizesAboveTheBound) {
  Image tiny = smooth(2, 2);
  // Each side, 2^20, is below the bound of 2^28; only the product, 2^40, exceeds it. The picture
  // is passed by value, so tiny can be used again below.
  Expected<Image> huge = resizeImage(tiny, {Kind::kExact, 1u << 20, 1u << 20});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "resize: image is too large: 1048576 x 1048576 pixels (at most 268435456)");
  // Its own size gives the same picture back.
  Expected<Image> same = resizeImage(tiny, {Kind::kBox, 100, 100});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, tiny.pixels);
}

}  // namespace
}  // namespace converter

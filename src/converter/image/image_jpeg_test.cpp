// The JPEG encoder's two ways, row by row and in bands on several threads:
// the same bytes for every kind of picture, also when the rows come from a
// PNG being decoded at the same time.
#include "converter/image/image.h"
#include "converter/image/image_codecs.h"

#include "base/files.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace converter {
namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// Smooth fields with grain, every channel different, alpha varying.
Image picture(uint32_t w, uint32_t h, PixelModel model, int depth = 8) {
  // Builds a picture that depends on the arguments alone, so two encoders given the same call's
  // result can be compared byte for byte.
  Image image;
  image.model = model;
  image.depth = depth;
  image.width = w;
  image.height = h;
  const size_t ch = image.channels();
  image.pixels.resize(image.rowBytes() * h);
  uint32_t seed = 11;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (size_t k = 0; k < ch; ++k) {
        // A linear congruential step. Unsigned overflow wraps, so the grain is the same on every
        // run and platform.
        seed = seed * 1103515245 + 12345;
        // At x = 10, y = 3, k = 2 the value is 30 + 6 plus a grain of 0 to 22, taken from the
        // higher bits of the seed.
        uint32_t v = (x * (k + 1) + y * 2 + (seed >> 16) % 23) % 256;
        // The palette set below has five entries, so an index must stay within 0 to 4.
        if (model == PixelModel::Palette) v %= 5;
        const size_t i = (size_t{y} * w + x) * ch + k;
        if (depth == 16) {
          // 257 spreads 0..255 over 0..65535 (128 becomes 32896), and the grain makes the low byte
          // differ from the high one.
          const uint16_t wide = uint16_t(v * 257 + (seed >> 8) % 200);
          std::memcpy(&image.pixels[2 * i], &wide, 2);
        } else {
          image.pixels[i] = uint8_t(v);
        }
      }
    }
  }
  if (model == PixelModel::Palette) image.palette = {{255, 0, 0, 255}, {0, 200, 0, 128}, {0, 0, 255, 0}, {9, 99, 199, 255}, {250, 250, 250, 255}};
  return image;
}

// Runs an encoder against a stream in memory and returns what it wrote. A failure is recorded with
// its text, and the bytes written so far are still returned.
std::string encoded(const std::function<Status(FILE*)>& encode) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  Status s = encode(out);
  // The buffer and length are final only once the stream is closed, so this must come before they
  // are read.
  std::fclose(out);
  std::string bytes(buffer, length);
  std::free(buffer);
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return bytes;
}

TEST(JpegEncoder, BandsWriteTheBytesOfOnePass) {
  // The sizes cover a single pixel, a narrow tall strip, and 640x128, a whole number of 16-pixel
  // blocks both ways, next to 641x129, one pixel past it.
  struct Case {
    uint32_t w, h;
    PixelModel model;
    int depth;
  } cases[] = {
      {301, 203, PixelModel::RGB, 8},  {1, 1, PixelModel::RGB, 8},       {17, 1000, PixelModel::RGB, 8},
      {640, 128, PixelModel::RGB, 8},  {641, 129, PixelModel::Gray, 8},  {99, 555, PixelModel::Gray, 8},
      {37, 300, PixelModel::RGBA, 8},  {64, 257, PixelModel::GrayAlpha, 8}, {33, 200, PixelModel::RGB, 16},
      {45, 190, PixelModel::Gray, 16}, {50, 140, PixelModel::Palette, 8},
  };
  for (const Case& c : cases) {
    const Image image = picture(c.w, c.h, c.model, c.depth);
    const std::string name = fmt::format("{}x{} model {} depth {}", c.w, c.h, int(c.model), c.depth);
    const std::string rows = encoded([&](FILE* out) { return encodeJPEGInRows(image, out, 92); });
    // Keeps two empty or stunted outputs from passing as equal.
    ASSERT_GT(rows.size(), 100u) << name;
    // One worker still takes the band path, so splitting and joining are tested apart from the
    // threading.
    for (unsigned workers : {1u, 2u, 7u}) {
      EXPECT_TRUE(encoded([&](FILE* out) { return encodeJPEGInBands(image, out, 92, nullptr, workers); }) == rows)
          << name << " on " << workers << " threads";
    }
  }
  // A second quality, since every case above uses 92.
  const Image image = picture(300, 200, PixelModel::RGB);
  EXPECT_TRUE(encoded([&](FILE* out) { return encodeJPEGInBands(image, out, 75, nullptr, 3); }) ==
              encoded([&](FILE* out) { return encodeJPEGInRows(image, out, 75); }));
}

// Large enough for the bands while the PNG decoder hands rows over.
TEST(JpegEncoder, LargePngsConvertToTheBytesOfOnePass) {
  ScratchDir scratch;
  for (PixelModel model : {PixelModel::RGB, PixelModel::RGBA, PixelModel::Gray}) {
    const Image image = picture(1501, 1401, model);
    // Guards the test itself: should the threshold rise above these 2,102,901 pixels, this fails
    // instead of quietly testing another path.
    ASSERT_GE(uint64_t{image.width} * image.height, kBandedJPEGPixels);
    const std::string png = scratch.file("big.png");
    FILE* f = std::fopen(png.c_str(), "wb");
    ASSERT_TRUE(encodePNGWithAlpha(image, f));
    std::fclose(f);
    const std::string out = scratch.file("big.jpg");
    ASSERT_TRUE(convertImage(conversionOf(png, out, "jpg")));
    // The expected bytes use quality 92, so this also holds the conversion's default to that
    // value.
    EXPECT_TRUE(readFile(out) == encoded([&](FILE* o) { return encodeJPEGInRows(image, o, 92); })) << int(model);

    // Cut short, it fails as a decoding error and writes nothing.
    const std::string bytes = readFile(png);
    // Three quarters of the bytes keep the PNG header, so decoding starts and the data runs out
    // midway.
    const std::string cut = scratch.write("cut.png", bytes.substr(0, bytes.size() * 3 / 4));
    Status s = convertImage(conversionOf(cut, scratch.file("cut.jpg"), "jpg"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "decoding image (png): png: end of stream");
    EXPECT_FALSE(files::exists(scratch.file("cut.jpg")));
  }
}

}  // namespace
}  // namespace converter

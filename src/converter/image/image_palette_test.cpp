/*
 * Checks the palette's construction and the dithering built on it. Flat pictures show that a
 * palette colour passes through untouched and that another colour is mixed to the right average. A
 * gradient then goes through a second, plain diffusion that repeats the arithmetic of
 * ditherToPlan9(), so a change there to rounding, weights or tie-breaking has to be made here as
 * well.
 */
#include "converter/image/image_palette.h"

#include <gtest/gtest.h>

#include <set>

namespace converter {
namespace {

bool same(PaletteColor a, PaletteColor b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(Plan9Palette, KnownEntries) {
  const auto& p = plan9Palette();
  EXPECT_TRUE(same(p[0], {0, 0, 0, 255}));
  EXPECT_TRUE(same(p[255], {255, 255, 255, 255}));
  // For index 1, makePlan9() gets r = 0, v = 0, g = 0 and b = 1, so den = 1, num = 17 * 4 = 68 and
  // blue is 68.
  EXPECT_TRUE(same(p[1], {0, 0, 68, 255}));
  EXPECT_TRUE(same(p[2], {0, 0, 136, 255}));
  EXPECT_TRUE(same(p[3], {0, 0, 204, 255}));
  EXPECT_TRUE(same(p[4], {0, 68, 0, 255}));
  std::set<uint32_t> distinct;
  for (const PaletteColor& c : p) distinct.insert(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
  EXPECT_EQ(distinct.size(), 256u);
}

// `pixel` must hold exactly one pixel's bytes for `model`, as it is appended w * h times
// unchecked.
Image flat(uint32_t w, uint32_t h, PixelModel model, std::vector<uint8_t> pixel) {
  Image image;
  image.model = model;
  image.width = w;
  image.height = h;
  for (size_t i = 0; i < size_t{w} * h; ++i) image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(DitherToPlan9, PaletteColoursStayExact) {
  // (0, 0, 136) is entry 2: no error arises, so every pixel takes it.
  Image out = ditherToPlan9(flat(8, 4, PixelModel::RGB, {0, 0, 136}));
  ASSERT_EQ(out.model, PixelModel::Palette);
  ASSERT_EQ(out.palette.size(), 256u);
  for (uint8_t index : out.pixels) EXPECT_EQ(index, 2);
}

TEST(DitherToPlan9, OtherColoursAreMixedKeepingTheirAverage) {
  const uint8_t colour[3] = {100, 150, 30};
  Image out = ditherToPlan9(flat(32, 32, PixelModel::RGB, {colour[0], colour[1], colour[2]}));
  std::set<uint8_t> used(out.pixels.begin(), out.pixels.end());
  EXPECT_GT(used.size(), 1u);
  double sum[3] = {0, 0, 0};
  for (uint8_t index : out.pixels) {
    sum[0] += out.palette[index].r, sum[1] += out.palette[index].g, sum[2] += out.palette[index].b;
  }
  // The tolerance leaves room for the error that is dropped at the side edges and below the last
  // row.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / out.pixels.size(), colour[k], 2.0) << k;
}

TEST(DitherToPlan9, MatchesAFullSearchOnAGradient) {
  // The grid search must pick what a search over all 256 entries picks:
  // the diffusion is re-run here with a plain search and compared pixel by pixel.
  Image src;
  src.model = PixelModel::RGBA;
  src.width = 61;
  src.height = 37;
  for (uint32_t y = 0; y < src.height; ++y) {
    for (uint32_t x = 0; x < src.width; ++x) {
      src.pixels.push_back(static_cast<uint8_t>(x * 4));
      src.pixels.push_back(static_cast<uint8_t>(y * 7));
      src.pixels.push_back(static_cast<uint8_t>((x * y) % 256));
      // 128 is the lowest alpha that does not switch ditherToPlan9() to its transparent entry,
      // which the search below does not model.
      src.pixels.push_back(x % 5 == 0 ? 128 : 255);
    }
  }
  Image fast = ditherToPlan9(src);

  const auto& pal = plan9Palette();
  const size_t w = src.width;
  std::vector<int32_t> cur((w + 2) * 4), next((w + 2) * 4);
  for (uint32_t y = 0; y < src.height; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = &src.pixels[(y * w + x) * 4];
      int32_t a = p[3] * 0x101;
      int32_t s[4] = {int32_t(int64_t{p[0]} * 0x101 * a / 0xffff), int32_t(int64_t{p[1]} * 0x101 * a / 0xffff),
                      int32_t(int64_t{p[2]} * 0x101 * a / 0xffff), a};
      int32_t e[4];
      // Sums are held in sixteenths and divided only here, truncating towards zero: -700 / 16
      // gives -43.
      for (int k = 0; k < 4; ++k) e[k] = std::clamp(s[k] + cur[4 * (x + 1) + k] / 16, 0, 0xffff);
      int best = 0;
      int64_t bestSum = INT64_MAX;
      for (int i = 0; i < 256; ++i) {
        int64_t d[4] = {e[0] - pal[i].r * 0x101, e[1] - pal[i].g * 0x101, e[2] - pal[i].b * 0x101, e[3] - 0xffff};
        int64_t sum = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
        // The strict comparison keeps the lowest index on a tie, as the grid does by listing its
        // entries in index order.
        if (sum < bestSum) bestSum = sum, best = i;
      }
      // Stops at the first mismatch, since a different choice would alter the error reaching later
      // pixels.
      ASSERT_EQ(fast.pixels[y * w + x], best) << x << "," << y;
      e[0] -= pal[best].r * 0x101, e[1] -= pal[best].g * 0x101, e[2] -= pal[best].b * 0x101, e[3] -= 0xffff;
      for (int k = 0; k < 4; ++k) {
        next[4 * x + k] += e[k] * 3;
        next[4 * (x + 1) + k] += e[k] * 5;
        next[4 * (x + 2) + k] += e[k];
        cur[4 * (x + 2) + k] += e[k] * 7;
      }
    }
    std::swap(cur, next);
    std::fill(next.begin(), next.end(), 0);
  }
}

}  // namespace
}  // namespace converter

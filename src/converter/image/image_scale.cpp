/*
 * Scales a picture in two passes, across and then down, and centres it in a square. taps works out
 * for each target column and row which source pixels count and how much; fitOnTransparentSquare
 * applies these weights to float rows premultiplied by alpha, and divides the alpha out again at
 * the end. The intermediate picture has the target's width but the source's height, so the order
 * of the passes decides its layout. Both sides of the source must be above zero, since they are
 * divided by.
 */
#include "converter/image/image_scale.h"

#include <algorithm>
#include <cmath>

namespace converter {

namespace {

struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

// For each of `to` target positions, the source positions it draws from and their weights.
std::vector<Taps> taps(uint32_t from, uint32_t to) {
  // From 4 to 2 the scale is 0.5 and the radius 2; target 0 is centred on 1.0, so sources 0 to 3
  // weigh 0.75, 0.75, 0.25 and 0 before they are normalised.
  const double scale = double(to) / from;
  const double radius = scale < 1 ? 1 / scale : 1;
  std::vector<Taps> out(to);
  for (uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) / scale;
    const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - radius)));
    const int64_t hi = std::min<int64_t>(int64_t(from) - 1, int64_t(std::ceil(centre + radius)));
    Taps& t = out[i];
    t.first = uint32_t(lo);
    double sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double w = std::max(0.0, 1 - std::abs((j + 0.5 - centre) / radius));
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {
      // Nothing within reach (a one-pixel source): the nearest pixel.
      t.first = uint32_t(std::clamp<int64_t>(int64_t(centre), 0, int64_t(from) - 1));
      t.weights.assign(1, 1.0f);
      continue;
    }
    // Makes the weights sum to 1, so that edges, where the triangle is cut off, do not darken.
    for (float& w : t.weights) w = float(w / sum);
  }
  return out;
}

}  // namespace

Image fitOnTransparentSquare(const Image& image, uint32_t side) {
  const double scale = std::min(double(side) / image.width, double(side) / image.height);
  // The lower bound keeps a thin picture visible: 1000 x 1 in a side of 32 has a height of 0.032,
  // raised to 1 row.
  const uint32_t w = std::clamp<uint32_t>(uint32_t(std::lround(image.width * scale)), 1, side);
  const uint32_t h = std::clamp<uint32_t>(uint32_t(std::lround(image.height * scale)), 1, side);
  const uint32_t left = (side - w + 1) / 2, top = (side - h + 1) / 2;

  // Rows scaled across first, into premultiplied floats, then down.
  const std::vector<Taps> across = taps(image.width, w), down = taps(image.height, h);
  std::vector<float> wide(size_t{w} * 4 * image.height);
  std::vector<uint8_t> rgba(size_t{image.width} * 4);
  std::vector<float> row(size_t{image.width} * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    rowToRGBA8(image, y, rgba.data());
    for (uint32_t x = 0; x < image.width; ++x) {
      const float a = rgba[4 * x + 3] / 255.0f;
      // Without this weighting the hidden colour of transparent pixels would bleed into their
      // neighbours.
      for (int k = 0; k < 3; ++k) row[4 * x + k] = rgba[4 * x + k] * a;
      row[4 * x + 3] = rgba[4 * x + 3];
    }
    float* out = wide.data() + size_t{y} * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      const Taps& t = across[x];
      float sum[4] = {0, 0, 0, 0};
      for (size_t j = 0; j < t.weights.size(); ++j) {
        const float* s = &row[4 * (t.first + j)];
        for (int k = 0; k < 4; ++k) sum[k] += s[k] * t.weights[j];
      }
      for (int k = 0; k < 4; ++k) out[4 * x + k] = sum[k];
    }
  }

  Image square;
  square.model = PixelModel::RGBA;
  square.depth = 8;
  square.width = square.height = side;
  square.format = image.format;
  square.pixels.assign(size_t{side} * side * 4, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const Taps& t = down[y];
    uint8_t* out = square.row(top + y) + size_t{left} * 4;
    for (uint32_t x = 0; x < w; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (size_t j = 0; j < t.weights.size(); ++j) {
        const float* s = &wide[(size_t{t.first + uint32_t(j)} * w + x) * 4];
        for (int k = 0; k < 4; ++k) sum[k] += s[k] * t.weights[j];
      }
      const float a = std::clamp(sum[3], 0.0f, 255.0f);
      out[4 * x + 3] = uint8_t(std::lround(a));
      for (int k = 0; k < 3; ++k) {
        // Zero alpha leaves no colour to recover and would divide by zero.
        out[4 * x + k] = a <= 0 ? 0 : uint8_t(std::lround(std::clamp(sum[k] / (a / 255.0f), 0.0f, 255.0f)));
      }
    }
  }
  return square;
}

}  // namespace converter

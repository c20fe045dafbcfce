/*
 * Resizes rasters with a separable filter. resizedSize turns a geometry into a target size; taps
 * then works out, once per axis, which source pixels feed each target pixel and with what weight.
 * resampleInto picks the template instance for the depth and channel count, and resample splits
 * the output into bands that run in parallel through resampleRows. When row gates are given, a
 * band waits for the source rows it reads and finished rows are published in order from the top,
 * so a decoder and an encoder can work at the same time.
 */
#include "converter/image/image_resample.h"

#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace converter {

namespace {

constexpr double kLobes = 3;

double sinc(double x) {
  // The limit at zero; without this case 0 / 0 would put a NaN into the weights whenever a target
  // centre falls exactly on a source pixel.
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0; }

// weights[k] applies to source position first + k, so first + weights.size() is one past the last
// position read.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

// For each of `to` target positions, the source positions it draws from
// (pixel centres aligned) and their normalised weights; taps that fall
// outside the source are left out and the rest renormalised.
std::vector<Taps> taps(uint32_t from, uint32_t to) {
  const double scale = double(to) / from;
  // Shrinking widens the kernel so that every source pixel contributes: from 400 to 100 the scale
  // is 0.25, the stretch 4 and the radius 12. Enlarging keeps the radius at 3.
  const double stretch = scale < 1 ? 1 / scale : 1;
  const double radius = kLobes * stretch;
  std::vector<Taps> out(to);
  for (uint32_t i = 0; i < to; ++i) {
    // Halving 400 to 200 puts target pixel 0 at 0.5 / 0.5 - 0.5 = 0.5, midway between source
    // pixels 0 and 1.
    const double centre = (i + 0.5) / scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, int64_t(std::ceil(centre - radius)));
    const int64_t hi = std::min<int64_t>(int64_t(from) - 1, int64_t(std::floor(centre + radius)));
    Taps& t = out[i];
    t.first = uint32_t(std::min<int64_t>(lo, int64_t(from) - 1));
    double sum = 0;
    std::vector<double> w;
    for (int64_t j = lo; j <= hi; ++j) {
      w.push_back(lanczos3((double(j) - centre) / stretch));
      sum += w.back();
    }
    // With no taps, or weights that cancel out, dividing by the sum would be meaningless, so the
    // nearest source pixel is taken whole.
    if (w.empty() || std::abs(sum) < 1e-9) {
      t.first = uint32_t(std::clamp<int64_t>(std::llround(centre), 0, int64_t(from) - 1));
      t.weights.assign(1, 1.0f);
      continue;
    }
    // Weights that add up to 1 keep a flat area at its own value, also at the borders where taps
    // were dropped.
    for (double v : w) t.weights.push_back(float(v / sum));
  }
  return out;
}

// Rows [from, to) of `out`: for each, a vertical pass into one source-wide
// row of premultiplied sums, then a horizontal pass back to samples
// (unpremultiplied). `Channels` is the pixel's channel count.
template <typename Sample, size_t Channels>
void resampleRows(const Image& in, Image& out, int alphaIndex, const std::vector<Taps>& across,
                  const std::vector<Taps>& down, uint32_t from, uint32_t to) {
  constexpr float kMax = sizeof(Sample) == 1 ? 255.0f : 65535.0f;
  std::vector<float> column(size_t{in.width} * Channels);
  for (uint32_t y = from; y < to; ++y) {
    std::fill(column.begin(), column.end(), 0.0f);
    const Taps& v = down[y];
    for (size_t k = 0; k < v.weights.size(); ++k) {
      const Sample* src = reinterpret_cast<const Sample*>(in.row(v.first + uint32_t(k)));
      const float w = v.weights[k];
      if (alphaIndex < 0) {
        for (size_t i = 0; i < column.size(); ++i) column[i] += w * float(src[i]);
        continue;
      }
      for (size_t x = 0; x < in.width; ++x) {
        const Sample* p = src + x * Channels;
        float* c = column.data() + x * Channels;
        const float a = float(p[alphaIndex]);
        // Colour is weighted by its alpha as a fraction of full: in 8 bits, 200 under alpha 128
        // adds 200 * 128 / 255, about 100.4, times the weight. The alpha channel itself takes only
        // the weight.
        const float f = w * a / kMax;
        for (size_t ch = 0; ch < Channels; ++ch) c[ch] += (int(ch) == alphaIndex ? w * a : f * float(p[ch]));
      }
    }
    Sample* dst = reinterpret_cast<Sample*>(out.row(y));
    for (uint32_t x = 0; x < out.width; ++x) {
      const Taps& h = across[x];
      float pixel[Channels] = {};
      const float* c = column.data() + size_t{h.first} * Channels;
      for (size_t k = 0; k < h.weights.size(); ++k, c += Channels) {
        const float w = h.weights[k];
        for (size_t ch = 0; ch < Channels; ++ch) pixel[ch] += w * c[ch];
      }
      float unpremultiply = 1;
      if (alphaIndex >= 0) {
        // By the alpha before clamping, so that ringing in the alpha leaves a flat colour flat.
        const float a = pixel[alphaIndex];
        // The kernel's negative lobes can bring alpha to zero or below; the colour then becomes 0
        // instead of being divided by it.
        unpremultiply = a > 0 ? kMax / a : 0;
      }
      for (size_t ch = 0; ch < Channels; ++ch) {
        const float value = int(ch) == alphaIndex ? pixel[ch] : pixel[ch] * unpremultiply;
        // Half away from zero, as lround does, for the non-negative value.
        dst[x * Channels + ch] = Sample(uint32_t(double(std::clamp(value, 0.0f, kMax)) + 0.5));
      }
    }
  }
}

// Bands of this many output rows are resampled on as many threads as the process may use.
constexpr uint32_t kBandRows = 16;

template <typename Sample, size_t Channels>
bool resample(const Image& in, Image& out, int alphaIndex, RowGate* source, RowGate* done) {
  const std::vector<Taps> across = taps(in.width, out.width);
  const std::vector<Taps> down = taps(in.height, out.height);
  // Rounded up so that a partial band counts: 100 rows make 7 bands, the last holding rows 96 to
  // 99.
  const size_t bands = (size_t{out.height} + kBandRows - 1) / kBandRows;
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::vector<char> finished(bands, 0);
  size_t final = 0;  // the bands from the top that are all finished
  parallel::forEach(bands, parallel::availableWorkers(), [&](size_t band) {
    if (failed) return;
    const uint32_t from = uint32_t(band * kBandRows), to = std::min(out.height, from + kBandRows);
    uint32_t needed = 0;
    // The highest source row any output row of this band reads, plus one, which is the count
    // waitFor expects.
    for (uint32_t y = from; y < to; ++y) needed = std::max(needed, down[y].first + uint32_t(down[y].weights.size()));
    if (source && !source->waitFor(needed)) {
      // The flag makes bands that start later return at once; the call then reports false and the
      // output stays partly unwritten.
      failed = true;
      return;
    }
    resampleRows<Sample, Channels>(in, out, alphaIndex, across, down, from, to);
    if (!done) return;
    // The lock is held through publish() because the gate overwrites its count: two workers
    // publishing out of order could otherwise move it backwards.
    std::lock_guard<std::mutex> guard(lock);
    finished[band] = 1;
    while (final < bands && finished[final]) ++final;
    // Bands may finish out of order, so only the unbroken run from the top is published. The last
    // band may be short: 7 bands would be 112 rows, capped to a height of 100.
    done->publish(uint32_t(std::min<size_t>(out.height, final * kBandRows)));
  });
  return !failed;
}

template <typename Sample>
bool resampleAny(const Image& in, Image& out, size_t channels, int alphaIndex, RowGate* source, RowGate* done) {
  switch (channels) {
    case 1: return resample<Sample, 1>(in, out, alphaIndex, source, done);
    case 2: return resample<Sample, 2>(in, out, alphaIndex, source, done);
    case 3: return resample<Sample, 3>(in, out, alphaIndex, source, done);
    default: return resample<Sample, 4>(in, out, alphaIndex, source, done);
  }
}

uint64_t rounded(double v) { return std::max<uint64_t>(1, uint64_t(std::llround(v))); }

}  // namespace

std::pair<uint64_t, uint64_t> resizedSize(uint32_t width, uint32_t height, const Geometry& g) {
  using Kind = Geometry::Kind;
  const double w = width, h = height;
  switch (g.kind) {
    case Kind::kExact: return {g.width, g.height};
    case Kind::kPercent: return {rounded(w * g.percent / 100), rounded(h * g.percent / 100)};
    case Kind::kWidth:
      if (g.width >= width) return {width, height};
      return {g.width, rounded(h * g.width / w)};
    case Kind::kHeight:
      if (g.height >= height) return {width, height};
      return {rounded(w * g.height / h), g.height};
    case Kind::kBox:
      // The source size is kept only if both sides fit; with one side too long, the smaller of the
      // two ratios below decides.
      if (g.width >= width && g.height >= height) return {width, height};
      // The side that binds is met exactly.
      if (double(g.width) / w <= double(g.height) / h) return {g.width, std::min<uint64_t>(g.height, rounded(h * g.width / w))};
      // For 4000 x 3000 into 1920 x 1080 the ratios are 0.48 and 0.36, so height binds and the
      // width is 4000 * 1080 / 3000 = 1440. The min keeps rounding from leaving the box.
      return {std::min<uint64_t>(g.width, rounded(w * g.height / h)), g.height};
  }
  return {width, height};
}

Expected<Image> resampleImage(const Image& image, uint64_t width, uint64_t height) {
  QV_TRY(checkImageSize("resize", width, height));
  // Palette indices cannot be averaged, so the picture is expanded to RGBA first; the recursion
  // ends there because the copy is no longer a palette.
  if (image.model == PixelModel::Palette) {
    Image rgba;
    rgba.model = PixelModel::RGBA;
    rgba.depth = 8;
    rgba.width = image.width;
    rgba.height = image.height;
    rgba.pixels = toRGBA8(image);
    rgba.format = image.format;
    rgba.frames = image.frames;
    rgba.paged = image.paged;
    return resampleImage(rgba, width, height);
  }
  Image out;
  QV_TRY(allocateImage(out, "resize", width, height, image.model, image.depth));
  out.format = image.format;
  out.frames = image.frames;
  out.paged = image.paged;
  resampleInto(image, out, nullptr, nullptr);
  return out;
}

bool resampleInto(const Image& in, Image& out, RowGate* source, RowGate* done) {
  // The position of alpha within a pixel, or -1 for models without one, which lets resampleRows
  // skip premultiplying.
  const int alphaIndex = in.model == PixelModel::RGBA ? 3 : in.model == PixelModel::GrayAlpha ? 1 : -1;
  if (in.depth == 16) return resampleAny<uint16_t>(in, out, in.channels(), alphaIndex, source, done);
  return resampleAny<uint8_t>(in, out, in.channels(), alphaIndex, source, done);
}

Expected<Image> resizeImage(Image image, const Geometry& geometry) {
  const auto [width, height] = resizedSize(image.width, image.height, geometry);
  // Returns ahead of checkImageSize and any filtering, so an unchanged picture keeps its model, a
  // palette included.
  if (width == image.width && height == image.height) return image;
  return resampleImage(image, width, height);
}

}  // namespace converter

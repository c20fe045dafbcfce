#include "converter/image/image_palette.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace converter {

namespace {

std::array<PaletteColor, 256> makePlan9() {
  std::array<PaletteColor, 256> palette{};
  for (int c = 0; c < 256; ++c) {
    int r = c >> 6, v = (c >> 4) & 3, j = (c - v + r) & 15, g = j >> 2, b = j & 3;
    int den = std::max({r, g, b});
    if (den == 0) {
      uint8_t grey = static_cast<uint8_t>(17 * v);
      palette[c] = {grey, grey, grey, 255};
    } else {
      int num = 17 * (4 * den + v);
      palette[c] = {static_cast<uint8_t>(r * num / den), static_cast<uint8_t>(g * num / den),
                    static_cast<uint8_t>(b * num / den), 255};
    }
  }
  return palette;
}

// Nearest-colour search over a 32 x 32 x 32 grid of the 16-bit colour cube:
// each cell lists the palette entries that can be nearest to some point in
// it (those whose least distance to the cell is within the smallest largest
// distance of any entry), in index order. The answer equals a full search.
constexpr int kCells = 32;
constexpr int kCellShift = 11;  // 65536 / 32

struct NearestGrid {
  int32_t colour[256][3];
  std::vector<uint32_t> start;  // kCells^3 + 1 offsets into `entries`
  std::vector<uint8_t> entries;

  // Every entry but `excluded` (-1: none) takes part.
  explicit NearestGrid(int excluded) {
    const auto& palette = plan9Palette();
    for (int i = 0; i < 256; ++i) {
      colour[i][0] = palette[i].r * 0x101;
      colour[i][1] = palette[i].g * 0x101;
      colour[i][2] = palette[i].b * 0x101;
    }
    start.reserve(kCells * kCells * kCells + 1);
    for (int cr = 0; cr < kCells; ++cr) {
      for (int cg = 0; cg < kCells; ++cg) {
        for (int cb = 0; cb < kCells; ++cb) {
          const int lo[3] = {cr << kCellShift, cg << kCellShift, cb << kCellShift};
          int64_t minD[256];
          int64_t bound = std::numeric_limits<int64_t>::max();
          for (int i = 0; i < 256; ++i) {
            if (i == excluded) {
              minD[i] = std::numeric_limits<int64_t>::max();
              continue;
            }
            int64_t nearSum = 0, farSum = 0;
            for (int k = 0; k < 3; ++k) {
              int64_t l = lo[k], h = lo[k] + (1 << kCellShift) - 1, p = colour[i][k];
              int64_t nearD = p < l ? l - p : (p > h ? p - h : 0);
              int64_t farD = std::max(p - l, h - p);
              nearSum += nearD * nearD;
              farSum += farD * farD;
            }
            minD[i] = nearSum;
            bound = std::min(bound, farSum);
          }
          start.push_back(static_cast<uint32_t>(entries.size()));
          for (int i = 0; i < 256; ++i) {
            if (minD[i] <= bound) entries.push_back(static_cast<uint8_t>(i));
          }
        }
      }
    }
    start.push_back(static_cast<uint32_t>(entries.size()));
  }

  int nearest(int32_t r, int32_t g, int32_t b) const {
    size_t cell = (size_t(r >> kCellShift) * kCells + size_t(g >> kCellShift)) * kCells + size_t(b >> kCellShift);
    int best = 0;
    int64_t bestSum = std::numeric_limits<int64_t>::max();
    for (uint32_t k = start[cell]; k < start[cell + 1]; ++k) {
      const int32_t* p = colour[entries[k]];
      int64_t dr = r - p[0], dg = g - p[1], db = b - p[2];
      int64_t sum = dr * dr + dg * dg + db * db;
      if (sum < bestSum) {
        bestSum = sum;
        best = entries[k];
      }
    }
    return best;
  }
};

// The entry that gives way to transparency: the one nearest to another
// entry (the lowest index on a tie), so that the palette loses least.
int findTransparentIndex(const std::array<PaletteColor, 256>& palette) {
  int best = 0;
  int64_t bestD = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      if (i == j) continue;
      const int64_t dr = palette[i].r - palette[j].r, dg = palette[i].g - palette[j].g, db = palette[i].b - palette[j].b;
      const int64_t d = dr * dr + dg * dg + db * db;
      if (d < bestD) bestD = d, best = i;
    }
  }
  return best;
}

const NearestGrid& nearestGrid(bool transparency) {
  static const NearestGrid all(-1);
  static const NearestGrid opaque(plan9TransparentIndex());
  return transparency ? opaque : all;
}

int32_t clamp16(int32_t v) { return v < 0 ? 0 : (v > 0xffff ? 0xffff : v); }

// Row `y` as premultiplied 16-bit RGBA.
void rowToPremultiplied16(const Image& image, uint32_t y, int32_t* out, std::vector<uint8_t>& scratch) {
  const uint32_t w = image.width;
  if (image.depth == 16 && image.model != PixelModel::Palette) {
    const uint8_t* in = image.row(y);
    const size_t ch = image.channels();
    for (uint32_t x = 0; x < w; ++x) {
      uint16_t s[4] = {0, 0, 0, 0xffff};
      for (size_t k = 0; k < ch; ++k) std::memcpy(&s[k], in + 2 * (x * ch + k), 2);
      int32_t r, g, b, a;
      if (image.model == PixelModel::Gray || image.model == PixelModel::GrayAlpha) {
        r = g = b = s[0];
        a = image.model == PixelModel::GrayAlpha ? s[1] : 0xffff;
      } else {
        r = s[0], g = s[1], b = s[2];
        a = image.model == PixelModel::RGBA ? s[3] : 0xffff;
      }
      out[4 * x] = static_cast<int32_t>(int64_t{r} * a / 0xffff);
      out[4 * x + 1] = static_cast<int32_t>(int64_t{g} * a / 0xffff);
      out[4 * x + 2] = static_cast<int32_t>(int64_t{b} * a / 0xffff);
      out[4 * x + 3] = a;
    }
    return;
  }
  scratch.resize(size_t{w} * 4);
  rowToRGBA8(image, y, scratch.data());
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t* p = &scratch[4 * x];
    int32_t a = p[3] * 0x101;
    if (a == 0xffff) {
      out[4 * x] = p[0] * 0x101;
      out[4 * x + 1] = p[1] * 0x101;
      out[4 * x + 2] = p[2] * 0x101;
    } else {
      out[4 * x] = static_cast<int32_t>(int64_t{p[0]} * 0x101 * a / 0xffff);
      out[4 * x + 1] = static_cast<int32_t>(int64_t{p[1]} * 0x101 * a / 0xffff);
      out[4 * x + 2] = static_cast<int32_t>(int64_t{p[2]} * 0x101 * a / 0xffff);
    }
    out[4 * x + 3] = a;
  }
}

}  // namespace

const std::array<PaletteColor, 256>& plan9Palette() {
  static const std::array<PaletteColor, 256> palette = makePlan9();
  return palette;
}

int plan9TransparentIndex() {
  static const int index = findTransparentIndex(plan9Palette());
  return index;
}

Image ditherToPlan9(const Image& image) {
  // Only an image with pixels below half opacity gives up an entry.
  bool transparency = false;
  if (image.hasAlpha()) {
    std::vector<uint8_t> rgba(size_t{image.width} * 4);
    for (uint32_t y = 0; y < image.height && !transparency; ++y) {
      rowToRGBA8(image, y, rgba.data());
      for (uint32_t x = 0; x < image.width && !transparency; ++x) transparency = rgba[4 * x + 3] < 128;
    }
  }
  const int clear = transparency ? plan9TransparentIndex() : -1;
  const NearestGrid& grid = nearestGrid(transparency);
  Image out;
  out.model = PixelModel::Palette;
  out.depth = 8;
  out.width = image.width;
  out.height = image.height;
  out.format = image.format;
  out.palette.assign(plan9Palette().begin(), plan9Palette().end());
  if (transparency) out.palette[size_t(clear)] = PaletteColor{0, 0, 0, 0};
  out.pixels.resize(size_t{image.width} * image.height);

  const size_t w = image.width;
  // Errors of the current and the next row, with one spare entry at each end.
  std::vector<int32_t> current((w + 2) * 4, 0), next((w + 2) * 4, 0);
  std::vector<int32_t> source(w * 4);
  std::vector<uint8_t> scratch;
  for (uint32_t y = 0; y < image.height; ++y) {
    rowToPremultiplied16(image, y, source.data(), scratch);
    uint8_t* dst = out.row(y);
    for (size_t x = 0; x < w; ++x) {
      if (transparency && source[4 * x + 3] < 0x8000) {
        // Transparent: the index of its own, and no error to pass on.
        dst[x] = static_cast<uint8_t>(clear);
        continue;
      }
      int32_t e[4];
      for (int k = 0; k < 4; ++k) e[k] = clamp16(source[4 * x + k] + current[4 * (x + 1) + k] / 16);
      // Every palette entry is opaque, so alpha adds the same to each distance.
      int best = grid.nearest(e[0], e[1], e[2]);
      dst[x] = static_cast<uint8_t>(best);
      const int32_t* p = grid.colour[best];
      e[0] -= p[0];
      e[1] -= p[1];
      e[2] -= p[2];
      // With transparency, alpha is decided by the threshold alone.
      e[3] = transparency ? 0 : e[3] - 0xffff;
      for (int k = 0; k < 4; ++k) {
        next[4 * x + k] += e[k] * 3;
        next[4 * (x + 1) + k] += e[k] * 5;
        next[4 * (x + 2) + k] += e[k];
        current[4 * (x + 2) + k] += e[k] * 7;
      }
    }
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0);
  }
  return out;
}

}  // namespace converter

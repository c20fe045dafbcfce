// PNG through libspng, streamed from and to the file.
#include "converter/image/image_codecs.h"

#include <spng.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace converter {

namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Error pngError(int code) { return errorf("png: {}", spng_strerror(code)); }

// Deflate's full match search pays off on drawn pictures, whose rows repeat
// runs and patterns; on photographs, where a pixel seldom equals its left
// neighbour, it is several times slower than run-length matching of the
// filtered rows for a few per cent of size. Large images are sampled.
bool looksPhotographic(const Image& image) {
  if (image.model == PixelModel::Palette || uint64_t{image.width} * image.height < (uint64_t{1} << 20)) return false;
  const size_t pixel = image.bytesPerPixel();
  const uint32_t rows = std::min<uint32_t>(image.height, 64);
  uint64_t repeats = 0, total = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint8_t* row = image.row(uint32_t(uint64_t{i} * image.height / rows));
    for (uint32_t x = 1; x < image.width; ++x) {
      repeats += std::memcmp(row + x * pixel, row + (x - 1) * pixel, pixel) == 0;
    }
    total += image.width - 1;
  }
  return repeats * 5 < total;
}

// Hostile text or profile chunks cannot make the decoder hold more than this.
constexpr size_t kChunkLimit = size_t{64} << 20;

Status decodePalette(spng_ctx* ctx, const spng_ihdr& ihdr, Image& image) {
  spng_plte plte{};
  if (int err = spng_get_plte(ctx, &plte)) return pngError(err);
  image.palette.resize(plte.n_entries);
  for (uint32_t i = 0; i < plte.n_entries; ++i) {
    image.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255};
  }
  spng_trns trns{};
  if (spng_get_trns(ctx, &trns) == 0) {
    for (uint32_t i = 0; i < trns.n_type3_entries && i < image.palette.size(); ++i) image.palette[i].a = trns.type3_alpha[i];
  }
  QV_TRY(allocateImage(image, "png", ihdr.width, ihdr.height, PixelModel::Palette, 8));
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size)) return pngError(err);
  if (ihdr.bit_depth == 8) {
    if (size != image.pixels.size()) return errorf("png: unexpected decoded size");
    if (int err = spng_decode_image(ctx, image.pixels.data(), size, SPNG_FMT_PNG, 0)) return pngError(err);
  } else {
    std::vector<uint8_t> packed(size);
    if (int err = spng_decode_image(ctx, packed.data(), size, SPNG_FMT_PNG, 0)) return pngError(err);
    const int depth = ihdr.bit_depth;
    const size_t packedRow = (size_t{image.width} * depth + 7) / 8;
    const int mask = (1 << depth) - 1;
    for (uint32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = packed.data() + y * packedRow;
      uint8_t* out = image.row(y);
      for (uint32_t x = 0; x < image.width; ++x) {
        size_t bit = size_t{x} * depth;
        out[x] = static_cast<uint8_t>((in[bit / 8] >> (8 - depth - bit % 8)) & mask);
      }
    }
  }
  // An index past the palette's end reads as opaque black.
  for (uint8_t& index : image.pixels) {
    if (index >= image.palette.size()) {
      image.palette.resize(size_t{index} + 1, PaletteColor{0, 0, 0, 255});
    }
  }
  return {};
}

}  // namespace

Expected<Image> decodePNG(FILE* in) {
  Image image;
  QV_TRY(decodePNGInto(in, image, nullptr));
  return image;
}

Status decodePNGInto(FILE* in, Image& image, RowGate* gate) {
  // Every compressed byte is covered by its chunk's CRC, which is checked;
  // zlib's own checksum of the inflated data adds nothing but time.
  Ctx ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx) return errorf("png: out of memory");
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  spng_set_png_file(ctx.get(), in);
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return pngError(err);
  QV_TRY(checkImageSize("png", ihdr.width, ihdr.height));

  image.format = "png";
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    QV_TRY(decodePalette(ctx.get(), ihdr, image));
    if (gate) gate->start();
    return {};
  }
  spng_trns trns{};
  const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
  const bool wide = ihdr.bit_depth == 16;
  PixelModel model;
  int fmt;
  int flags = 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (hasTrns) {
        model = PixelModel::GrayAlpha;
        fmt = wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        model = PixelModel::Gray;
        fmt = wide ? SPNG_FMT_PNG : SPNG_FMT_G8;
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (hasTrns) {
        model = PixelModel::RGBA;
        fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        model = PixelModel::RGB;
        fmt = SPNG_FMT_PNG;
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      model = PixelModel::GrayAlpha;
      fmt = SPNG_FMT_PNG;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      model = PixelModel::RGBA;
      fmt = SPNG_FMT_PNG;
      break;
    default:
      return errorf("png: unsupported colour type {}", static_cast<int>(ihdr.color_type));
  }
  QV_TRY(allocateImage(image, "png", ihdr.width, ihdr.height, model, wide ? 16 : 8));
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), fmt, &size)) return pngError(err);
  if (size != image.pixels.size()) return errorf("png: unexpected decoded size");
  if (gate) gate->start();
  // An interlaced image has no final row before the last pass.
  if (!gate || ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    if (int err = spng_decode_image(ctx.get(), image.pixels.data(), size, fmt, flags)) return pngError(err);
    return {};
  }
  if (int err = spng_decode_image(ctx.get(), nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE)) return pngError(err);
  for (uint32_t y = 0; y < image.height; ++y) {
    int err = spng_decode_row(ctx.get(), image.row(y), image.rowBytes());
    if (err != 0 && err != SPNG_EOI) return pngError(err);
    if (y % 16 == 15) gate->publish(y + 1);
    if (err == SPNG_EOI && y + 1 < image.height) return errorf("png: image data ends early");
  }
  return {};
}

namespace {

Status writePNG(const Image& image, FILE* out, bool keepAlpha) {
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return errorf("png: out of memory");
  spng_set_png_file(ctx.get(), out);
  if (looksPhotographic(image)) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);

  const bool dropAlpha =
      !keepAlpha && (image.model == PixelModel::RGBA || image.model == PixelModel::GrayAlpha) && isOpaque(image);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = static_cast<uint8_t>(image.depth);
  switch (image.model) {
    case PixelModel::Gray: ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
    case PixelModel::GrayAlpha:
      ihdr.color_type = dropAlpha ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
      break;
    case PixelModel::RGB: ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case PixelModel::RGBA:
      ihdr.color_type = dropAlpha ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
      break;
    case PixelModel::Palette: ihdr.color_type = SPNG_COLOR_TYPE_INDEXED; break;
  }
  if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return pngError(err);
  if (image.model == PixelModel::Palette) {
    if (image.palette.empty() || image.palette.size() > 256) return errorf("png: palette of {} colours", image.palette.size());
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(image.palette.size());
    size_t lastTranslucent = 0;
    for (size_t i = 0; i < image.palette.size(); ++i) {
      plte.entries[i] = {image.palette[i].r, image.palette[i].g, image.palette[i].b, 255};
      if (image.palette[i].a != 255) lastTranslucent = i + 1;
    }
    if (int err = spng_set_plte(ctx.get(), &plte)) return pngError(err);
    if (lastTranslucent > 0) {
      spng_trns trns{};
      trns.n_type3_entries = static_cast<uint32_t>(lastTranslucent);
      for (size_t i = 0; i < lastTranslucent; ++i) trns.type3_alpha[i] = image.palette[i].a;
      if (int err = spng_set_trns(ctx.get(), &trns)) return pngError(err);
    }
  }
  if (int err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
    return pngError(err);
  }

  const size_t sample = static_cast<size_t>(image.depth / 8);
  const size_t inChannels = image.channels();
  const size_t outChannels = dropAlpha ? inChannels - 1 : inChannels;
  std::vector<uint8_t> row(dropAlpha ? outChannels * sample * image.width : 0);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* data = image.row(y);
    size_t len = image.rowBytes();
    if (dropAlpha) {
      const size_t inPixel = inChannels * sample, outPixel = outChannels * sample;
      for (uint32_t x = 0; x < image.width; ++x) {
        for (size_t b = 0; b < outPixel; ++b) row[x * outPixel + b] = data[x * inPixel + b];
      }
      data = row.data();
      len = row.size();
    }
    int err = spng_encode_row(ctx.get(), data, len);
    if (err == SPNG_EOI) break;
    if (err) return pngError(err);
  }
  return {};
}

}  // namespace

Status encodePNG(const Image& image, FILE* out) { return writePNG(image, out, false); }

Status encodePNGWithAlpha(const Image& image, FILE* out) { return writePNG(image, out, true); }

}  // namespace converter

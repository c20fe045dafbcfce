// PNG through libspng, streamed from and to the file.
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_orientation.h"

#include <spng.h>

#include <zlib.h>

#include "base/parallel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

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


// Large images are filtered and deflated in pieces on every processor the
// process may use, pigz-style: each piece of rows is a raw deflate stream
// primed with the 32 KiB of filtered data before it and ended by a sync flush
// (the last one by a finish), and the Adler-32 of the whole is combined from
// the pieces'. libspng cannot take an already deflated stream, so this path
// writes the PNG chunks itself. Smaller images stay on libspng.
constexpr uint64_t kParallelPixels = uint64_t{1} << 22;
constexpr size_t kPieceBytes = size_t{1} << 20;
constexpr size_t kWindow = 32768;

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters `row` (with `prev` above it, or none for the first row) into
// out[0..len], choosing the filter whose bytes, read as signed, have the
// smallest sum of magnitudes. `trial` holds room for 5 x len bytes.
void filterRow(const uint8_t* row, const uint8_t* prev, size_t len, size_t bpp, uint8_t* out, uint8_t* trial) {
  uint64_t best = ~uint64_t{0};
  int bestType = 0;
  for (int type = 0; type < 5; ++type) {
    uint8_t* t = trial + size_t(type) * len;
    uint64_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t a = i >= bpp ? row[i - bpp] : 0;
      const uint8_t b = prev ? prev[i] : 0;
      const uint8_t c = prev && i >= bpp ? prev[i - bpp] : 0;
      uint8_t v = row[i];
      switch (type) {
        case 1: v = uint8_t(v - a); break;
        case 2: v = uint8_t(v - b); break;
        case 3: v = uint8_t(v - ((int{a} + b) >> 1)); break;
        case 4: v = uint8_t(v - paeth(a, b, c)); break;
        default: break;
      }
      t[i] = v;
      sum += uint64_t(std::abs(int(int8_t(v))));
    }
    if (sum < best) {
      best = sum;
      bestType = type;
    }
  }
  out[0] = uint8_t(bestType);
  std::memcpy(out + 1, trial + size_t(bestType) * len, len);
}

struct Piece {
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  size_t filteredBytes = 0;
  bool ok = true;
};

Status writeChunk(FILE* out, const char* type, const uint8_t* data, size_t len) {
  uint8_t head[8] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len),
                     uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
  uLong crc = crc32(0, head + 4, 4);
  if (len > 0) crc = crc32_z(crc, data, len);
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  if (std::fwrite(head, 1, 8, out) != 8 || (len > 0 && std::fwrite(data, 1, len, out) != len) ||
      std::fwrite(tail, 1, 4, out) != 4) {
    return errorf("writing output: {}", std::strerror(errno));
  }
  return {};
}

Status encodePNGInPieces(const Image& image, FILE* out, bool dropAlpha, uint8_t colorType, bool photographic) {
  const size_t sample = static_cast<size_t>(image.depth / 8);
  const size_t inPixel = image.channels() * sample;
  const size_t outPixel = dropAlpha ? inPixel - sample : inPixel;
  const size_t len = outPixel * image.width;
  const size_t line = len + 1;
  const uint32_t rowsPerPiece = uint32_t(std::max<size_t>(1, kPieceBytes / line));
  const size_t pieces = (size_t{image.height} + rowsPerPiece - 1) / rowsPerPiece;
  const uint32_t primeRows = uint32_t((kWindow + line - 1) / line);

  // The row in the file's layout: alpha dropped where it is opaque, and
  // 16-bit samples, which the raster holds in host order, big-endian.
  const bool converted = dropAlpha || sample == 2;
  auto sourceRow = [&](uint32_t y, std::vector<uint8_t>& buffer) -> const uint8_t* {
    const uint8_t* data = image.row(y);
    if (!converted) return data;
    for (uint32_t x = 0; x < image.width; ++x) std::memcpy(&buffer[x * outPixel], data + x * inPixel, outPixel);
    if (sample == 2) {
      for (size_t i = 0; i + 1 < len; i += 2) {
        uint16_t v;
        std::memcpy(&v, &buffer[i], 2);
        buffer[i] = uint8_t(v >> 8);
        buffer[i + 1] = uint8_t(v);
      }
    }
    return buffer.data();
  };

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::fwrite(kSignature, 1, 8, out) != 8) return errorf("writing output: {}", std::strerror(errno));
  const uint8_t ihdr[13] = {uint8_t(image.width >> 24), uint8_t(image.width >> 16), uint8_t(image.width >> 8),
                            uint8_t(image.width), uint8_t(image.height >> 24), uint8_t(image.height >> 16),
                            uint8_t(image.height >> 8), uint8_t(image.height), uint8_t(image.depth), colorType,
                            0, 0, 0};
  QV_TRY(writeChunk(out, "IHDR", ihdr, sizeof ihdr));
  // The zlib header of a default-level stream with a 32 KiB window.
  static const uint8_t kZlibHeader[2] = {0x78, 0x9c};
  QV_TRY(writeChunk(out, "IDAT", kZlibHeader, 2));

  // Pieces are written in order as soon as they and all before them are
  // deflated, and freed once written, so few are held at a time.
  std::vector<Piece> done(pieces);
  std::vector<char> ready(pieces, 0);
  std::mutex lock;
  size_t nextToWrite = 0;
  uLong adler = adler32(0, nullptr, 0);
  std::optional<Error> failure;
  parallel::forEach(pieces, parallel::availableWorkers(), [&](size_t index) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (failure) return;
    }
    Piece& piece = done[index];
    const uint32_t first = uint32_t(index * rowsPerPiece);
    const uint32_t end = uint32_t(std::min<uint64_t>(image.height, uint64_t{first} + rowsPerPiece));
    const uint32_t from = first > primeRows ? first - primeRows : 0;
    std::vector<uint8_t> filtered(size_t{end - from} * line);
    std::vector<uint8_t> trial(5 * len), current(converted ? len : 0), above(converted ? len : 0);
    const uint8_t* prev = from > 0 ? sourceRow(from - 1, above) : nullptr;
    for (uint32_t y = from; y < end; ++y) {
      const uint8_t* row = sourceRow(y, current);
      filterRow(row, prev, len, std::max<size_t>(1, outPixel), &filtered[size_t{y - from} * line], trial.data());
      if (converted) {
        std::swap(current, above);
        prev = above.data();
      } else {
        prev = row;
      }
    }
    const size_t skip = size_t{first - from} * line;
    const uint8_t* data = filtered.data() + skip;
    piece.filteredBytes = filtered.size() - skip;
    piece.adler = adler32_z(1, data, piece.filteredBytes);

    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, photographic ? Z_RLE : Z_DEFAULT_STRATEGY) == Z_OK) {
      if (skip > 0) {
        const size_t dict = std::min(skip, kWindow);
        deflateSetDictionary(&z, filtered.data() + skip - dict, uInt(dict));
      }
      piece.deflated.resize(deflateBound(&z, uLong(piece.filteredBytes)) + 16);
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = uInt(piece.filteredBytes);
      z.next_out = piece.deflated.data();
      z.avail_out = uInt(piece.deflated.size());
      const int flush = index + 1 == pieces ? Z_FINISH : Z_SYNC_FLUSH;
      const int rc = deflate(&z, flush);
      piece.ok = flush == Z_FINISH ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
      piece.deflated.resize(piece.deflated.size() - z.avail_out);
      deflateEnd(&z);
    } else {
      piece.ok = false;
    }

    std::lock_guard<std::mutex> guard(lock);
    ready[index] = 1;
    while (!failure && nextToWrite < pieces && ready[nextToWrite]) {
      Piece& next = done[nextToWrite];
      if (!next.ok) {
        failure = errorf("png: out of memory");
        break;
      }
      if (Status written = writeChunk(out, "IDAT", next.deflated.data(), next.deflated.size()); !written) {
        failure = written.error();
        break;
      }
      adler = adler32_combine(adler, next.adler, z_off_t(next.filteredBytes));
      std::vector<uint8_t>().swap(next.deflated);
      ++nextToWrite;
    }
  });
  if (failure) return *failure;
  const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
  QV_TRY(writeChunk(out, "IDAT", trailer, 4));
  return writeChunk(out, "IEND", nullptr, 0);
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

  // An orientation other than upright, or a colour profile, needs the whole
  // picture first: then rows are handed on only once it is final.
  int orientation = 1;
  std::string icc;
  spng_exif exif{};
  if (spng_get_exif(ctx.get(), &exif) == 0 && exif.data) {
    orientation = exifOrientation(std::string_view(exif.data, exif.length));
  }
  spng_iccp iccp{};
  if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile) icc.assign(iccp.profile, iccp.profile_len);
  if (gate && (orientation != 1 || !icc.empty())) {
    ctx.reset();
    if (std::fseek(in, 0, SEEK_SET) != 0) return Error("png: cannot seek");
    QV_TRY(decodePNGInto(in, image, nullptr));
    gate->start();
    gate->publish(image.height);
    return {};
  }
  auto adjust = [&]() -> Status {
    QV_TRY(convertToSRGB(image, icc));
    applyOrientation(image, orientation);
    return {};
  };

  image.format = "png";
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    QV_TRY(decodePalette(ctx.get(), ihdr, image));
    if (gate) gate->start();
    return adjust();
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
    return adjust();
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
  const bool photographic = looksPhotographic(image);
  if (photographic) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);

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
  if (image.model != PixelModel::Palette && uint64_t{image.width} * image.height >= kParallelPixels) {
    return encodePNGInPieces(image, out, dropAlpha, ihdr.color_type, photographic);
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

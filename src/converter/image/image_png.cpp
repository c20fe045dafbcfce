// PNG through libspng, streamed from and to the file.
#include "converter/image/image_codecs.h"
#include "base/endian.h"
#include "converter/image/image_color.h"
#include "converter/image/image_orientation.h"

#include <spng.h>

#include <libdeflate.h>
#include <zlib.h>

#include "base/parallel.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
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
    return Error(ErrorKind::kIO, fmt::format("writing output: {}", std::strerror(errno)), errno);
  }
  return {};
}

// The iTXt chunk's data that holds an XMP packet: keyword, no compression, no language.
std::string xmpText(const std::string& xmp) {
  return std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp;
}

// The image's Exif block (eXIf) and XMP packet (iTXt), written after the header.
Status writeMetadataChunks(FILE* out, const ImageMetadata& metadata) {
  if (!metadata.exif.empty()) {
    QV_TRY(writeChunk(out, "eXIf", reinterpret_cast<const uint8_t*>(metadata.exif.data()), metadata.exif.size()));
  }
  if (!metadata.xmp.empty()) {
    const std::string text = xmpText(metadata.xmp);
    QV_TRY(writeChunk(out, "iTXt", reinterpret_cast<const uint8_t*>(text.data()), text.size()));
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
  if (std::fwrite(kSignature, 1, 8, out) != 8) return Error(ErrorKind::kIO, fmt::format("writing output: {}", std::strerror(errno)), errno);
  const uint8_t ihdr[13] = {uint8_t(image.width >> 24), uint8_t(image.width >> 16), uint8_t(image.width >> 8),
                            uint8_t(image.width), uint8_t(image.height >> 24), uint8_t(image.height >> 16),
                            uint8_t(image.height >> 8), uint8_t(image.height), uint8_t(image.depth), colorType,
                            0, 0, 0};
  QV_TRY(writeChunk(out, "IHDR", ihdr, sizeof ihdr));
  QV_TRY(writeMetadataChunks(out, image.metadata));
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


// Whole-file decoding of grey and colour pictures of 8 or 16 bits (with or
// without tRNS, interlaced or not) whose IDAT chunks all follow one another.
// What follows the image data (text, time, Exif chunks, IEND) is not read,
// as the streaming decoder does not read it. The file is read at once, its
// IDAT stream inflated in one call (libdeflate, about twice as fast as zlib's
// streaming inflate), the chunks' CRCs checked meanwhile, and the rows
// unfiltered in place (an interlaced file's passes beside the raster, then
// laid into it). It takes a file only when every check the streaming decoder
// makes holds; otherwise it leaves everything as it was, and the streaming
// decoder reads the file and gives its own result or error.

// Large buffers are filled at once: huge pages save most of the faults.
void adviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Reading and first writes of large buffers are spread over threads in
// slices of this size: most of their cost is the kernel providing pages.
constexpr size_t kSlice = size_t{8} << 20;

// Makes the pages of [data, data + size) present, on several threads.
void populate(uint8_t* data, size_t size) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  if (to <= from) return;
  const size_t slices = (to - from + kSlice - 1) / kSlice;
  parallel::forEach(slices, std::min<unsigned>(4, parallel::availableWorkers()), [&](size_t i) {
    const uintptr_t start = from + i * kSlice;
    ::madvise(reinterpret_cast<void*>(start), std::min<uintptr_t>(kSlice, to - start), MADV_POPULATE_WRITE);
  });
}

// The whole stream, of which the first `have` bytes are already in `head`
// (the stream is at its start plus those); false when it holds more than
// `limit` bytes in all or cannot be read. A regular file is read in slices
// on several threads.
bool readWhole(FILE* in, const uint8_t* head, size_t have, size_t limit, std::unique_ptr<uint8_t, FreeBytes>& data,
               size_t& size) {
  size_t capacity = std::min<size_t>(limit + 1, size_t{1} << 20);
  struct stat st {};
  const int fd = ::fileno(in);
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= have;
  if (regular) {
    if (size_t(st.st_size) > limit) return false;
    capacity = size_t(st.st_size) + 1;
  }
  capacity = std::max(capacity, have + 1);
  data.reset(static_cast<uint8_t*>(std::malloc(capacity)));
  if (!data) return false;
  adviseHugePages(data.get(), capacity);
  std::memcpy(data.get(), head, have);
  size = have;
  if (regular) {
    const size_t end = size_t(st.st_size);
    const size_t slices = (end - have + kSlice - 1) / kSlice;
    std::atomic<bool> whole{true};
    parallel::forEach(slices, std::min<unsigned>(4, parallel::availableWorkers()), [&](size_t i) {
      size_t at = have + i * kSlice;
      const size_t stop = std::min(end, at + kSlice);
      while (at < stop) {
        const ssize_t n = ::pread(fd, data.get() + at, stop - at, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          whole = false;
          return;
        }
        at += size_t(n);
      }
    });
    // A file that changed size meanwhile is left to the streaming decoder.
    uint8_t probe;
    if (!whole || ::pread(fd, &probe, 1, off_t(end)) != 0) return false;
    size = end;
    return true;
  }
  for (;;) {
    if (size == capacity) {
      if (capacity > limit) return false;
      const size_t grown = std::min(limit + 1, capacity * 2);
      auto* bigger = static_cast<uint8_t*>(std::realloc(data.get(), grown));
      if (!bigger) return false;
      data.release();
      data.reset(bigger);
      capacity = grown;
    }
    const size_t n = std::fread(data.get() + size, 1, capacity - size, in);
    size += n;
    if (n == 0) break;
  }
  return !std::ferror(in) && size <= limit;
}

uint8_t paethOf(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Undoes the filter of one row in place; `prev` is the final row above
// (zeros for the first one).
void unfilterRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t len, size_t bpp) {
  switch (type) {
    case 1:
      for (size_t i = bpp; i < len; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < len; ++i) row[i] = uint8_t(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < len; ++i) row[i] = uint8_t(row[i] + ((int{row[i - bpp]} + prev[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < bpp; ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (size_t i = bpp; i < len; ++i) row[i] = uint8_t(row[i] + paethOf(row[i - bpp], prev[i], prev[i - bpp]));
      break;
    default: break;
  }
}

void toHostOrder16(uint8_t* row, size_t len) {
  for (size_t i = 0; i + 1 < len; i += 2) {
    const uint16_t v = uint16_t(uint16_t{row[i]} << 8 | row[i + 1]);
    std::memcpy(row + i, &v, 2);
  }
}

// The files above this size go to the streaming decoder.
constexpr size_t kWholeFileLimit = size_t{1} << 30;
// And those whose raster is more than this many times their size: no
// picture but a flat one compresses so far.
constexpr uint64_t kWholeFileRatio = 256;

// The passes of Adam7 interlacing: first column and row, and the steps between.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t passSpan(uint32_t size, uint32_t first, uint32_t step) { return size > first ? (size - first + step - 1) / step : 0; }

// Unfilters `rows` filtered rows of `rowBytes` (each after its filter byte)
// from `data`, laying row y at y * rowBytes; false on an unknown filter.
bool unfilterRows(uint8_t* data, uint32_t rows, size_t rowBytes, size_t bpp, const std::vector<uint8_t>& zeros) {
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = data + size_t{y} * rowBytes;
    const uint8_t type = row[y];
    if (type > 4) return false;
    std::memmove(row, row + y + 1, rowBytes);
    unfilterRow(type, row, y > 0 ? row - rowBytes : zeros.data(), rowBytes, bpp);
  }
  return true;
}

// Adds the alpha channel a tRNS chunk stands for, from the last pixel back,
// in place: transparent where the pixel equals the chunk's colour, opaque
// elsewhere. `pixels` has room for the larger raster; 16-bit samples are in
// host order.
void expandTransparency(std::vector<uint8_t>& pixels, size_t count, size_t channels, bool wide, const uint16_t key[3]) {
  uint8_t* p = pixels.data();
  if (!wide) {
    for (size_t i = count; i-- > 0;) {
      const uint8_t* from = p + i * channels;
      uint8_t* to = p + i * (channels + 1);
      bool match = true;
      for (size_t c = 0; c < channels; ++c) match = match && from[c] == key[c];
      uint8_t px[3];
      std::memcpy(px, from, channels);
      std::memcpy(to, px, channels);
      to[channels] = match ? 0 : 0xff;
    }
    return;
  }
  for (size_t i = count; i-- > 0;) {
    uint16_t px[4];
    std::memcpy(px, p + i * channels * 2, channels * 2);
    bool match = true;
    for (size_t c = 0; c < channels; ++c) match = match && px[c] == key[c];
    px[channels] = match ? 0 : 0xffff;
    std::memcpy(p + i * (channels + 1) * 2, px, (channels + 1) * 2);
  }
}

// Decodes the file into `image` through the whole-file path, with the
// orientation and profile it names; false (the stream back at its start,
// the gate untouched) when the path does not take the file. With a gate,
// rows are published as they are final, unless `held` comes back true:
// then the gate is not started, and the caller starts it and publishes the
// picture once it has adjusted it.
bool decodePNGWhole(FILE* in, Image& image, RowGate* gate, int& orientation, std::string& icc, bool& held) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t head[33];
  if (std::fread(head, 1, sizeof head, in) != sizeof head || std::memcmp(head, kSignature, 8) != 0 ||
      endian::be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    return false;
  }
  const uint32_t width = endian::be32(head + 16), height = endian::be32(head + 20);
  const uint8_t depth = head[24], colorType = head[25], interlace = head[28];
  if ((depth != 8 && depth != 16) || (colorType != 0 && colorType != 2 && colorType != 4 && colorType != 6) ||
      head[26] != 0 || head[27] != 0 || interlace > 1 || width == 0 || height == 0 ||
      width > 0x7fffffffu || height > 0x7fffffffu || !checkImageSize("png", width, height)) {
    return false;
  }
  const bool interlaced = interlace == 1;
  const PixelModel model = colorType == 0   ? PixelModel::Gray
                           : colorType == 2 ? PixelModel::RGB
                           : colorType == 4 ? PixelModel::GrayAlpha
                                            : PixelModel::RGBA;
  const size_t channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
  const size_t bpp = channels * (depth / 8);
  const size_t rowBytes = bpp * width;
  // The inflated stream: every row (of every pass) after its filter byte.
  size_t filtered = 0;
  if (!interlaced) {
    filtered = (rowBytes + 1) * height;
  } else {
    for (const Pass& pass : kAdam7) {
      const size_t w = passSpan(width, pass.x0, pass.dx), h = passSpan(height, pass.y0, pass.dy);
      if (w > 0 && h > 0) filtered += (w * bpp + 1) * h;
    }
  }
  // A file too short for its raster goes to the streaming decoder, which
  // says so, and so does one that would have to inflate more than
  // kWholeFileRatio to one: that decoder's raster grows only as its rows
  // arrive, where this path lays all of it out before reading.
  const int64_t fileSize = streamSize(in);
  if (fileSize < 0 || !checkDataFits("png", width, height, rowBytes * height, uint64_t(fileSize), kWholeFileRatio)) {
    std::fseek(in, 0, SEEK_SET);
    std::clearerr(in);
    return false;
  }
  // The raster (with room for the filter bytes) is laid out while the file is read.
  std::unique_ptr<uint8_t, FreeBytes> file;
  size_t size = 0;
  bool read = false, allocated = false;
  parallel::forEach(2, 2, [&](size_t job) {
    if (job == 0) {
      read = readWhole(in, head, sizeof head, std::min(kWholeFileLimit, 2 * filtered + (size_t{1} << 20)), file, size);
      return;
    }
    try {
      if (!interlaced) {
        image.pixels.reserve(filtered);
        adviseHugePages(image.pixels.data(), filtered);
        populate(image.pixels.data(), filtered);
      }
      allocated = bool(allocateImage(image, "png", width, height, model, depth));
      if (allocated && !interlaced) image.pixels.resize(filtered);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  });
  auto giveUp = [&] {
    image.pixels.clear();
    image.pixels.shrink_to_fit();
    std::fseek(in, 0, SEEK_SET);
    std::clearerr(in);
    return false;
  };
  if (!read || !allocated) return giveUp();
  const uint8_t* bytes = file.get();

  // The chunks before the image data, as the streaming decoder checks them.
  bool transparency = false;
  uint16_t key[3] = {0, 0, 0};
  {
    Ctx ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
    if (!ctx) return giveUp();
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
    spng_set_png_buffer(ctx.get(), bytes, size);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width != width || ihdr.height != height ||
        ihdr.bit_depth != depth || ihdr.color_type != colorType || ihdr.interlace_method != interlace) {
      return giveUp();
    }
    // A chunk that is there or not, but not one that fails to read: that
    // leaves the streaming decoder's context broken, and its error is its own.
    spng_exif exif{};
    spng_iccp iccp{};
    spng_trns trns{};
    const int exifRead = spng_get_exif(ctx.get(), &exif), iccpRead = spng_get_iccp(ctx.get(), &iccp),
              trnsRead = spng_get_trns(ctx.get(), &trns);
    size_t decodedSize = 0;
    for (int read : {exifRead, iccpRead, trnsRead})
      if (read != 0 && read != SPNG_ECHUNKAVAIL) return giveUp();
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &decodedSize) != 0) return giveUp();
    if (exifRead == 0 && exif.data) orientation = exifOrientation(std::string_view(exif.data, exif.length));
    if (iccpRead == 0 && iccp.profile) icc.assign(iccp.profile, iccp.profile_len);
    if (trnsRead == 0) {
      if (colorType != 0 && colorType != 2) return giveUp();
      transparency = true;
      if (colorType == 0) key[0] = trns.gray;
      else key[0] = trns.red, key[1] = trns.green, key[2] = trns.blue;
    }
  }
  // Rows handed on as they are decoded must be final: a profile, a turn, an
  // alpha channel still to add or passes still to come hold them back.
  held = gate && (orientation != 1 || !icc.empty() || transparency || interlaced);
  const size_t outChannels = channels + (transparency ? 1 : 0);
  const size_t outBytes = outChannels * (depth / 8) * width * size_t{height};
  if (transparency) {
    try {
      image.pixels.clear();
      image.pixels.reserve(std::max(outBytes, interlaced ? rowBytes * height : filtered));
      image.pixels.resize(interlaced ? rowBytes * height : filtered);
    } catch (const std::bad_alloc&) {
      return giveUp();
    }
  }

  // IDAT chunks one after another; whatever follows them is not read.
  size_t at = 8;
  for (;;) {
    if (size - at < 12) return giveUp();
    const uint32_t len = endian::be32(bytes + at);
    if (len > 0x7fffffffu || size - at - 12 < len) return giveUp();
    if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) break;
    at += 12 + size_t{len};
  }
  struct Span {
    size_t from;
    uint32_t len;
    uint32_t crc;
  };
  std::vector<Span> idat;
  while (size - at >= 12 && std::memcmp(bytes + at + 4, "IDAT", 4) == 0) {
    const uint32_t len = endian::be32(bytes + at);
    if (len > 0x7fffffffu || size - at - 12 < len) return giveUp();
    idat.push_back({at + 8, len, endian::be32(bytes + at + 8 + len)});
    at += 12 + size_t{len};
  }

  // The IDAT data laid end to end where the first chunk's data starts.
  uint8_t* stream = file.get() + idat.front().from;
  size_t streamBytes = 0;
  for (Span& span : idat) {
    std::memmove(stream + streamBytes, bytes + span.from, span.len);
    span.from = streamBytes;
    streamBytes += span.len;
  }

  // Interlaced passes are inflated beside the raster.
  std::unique_ptr<uint8_t, FreeBytes> passes;
  if (interlaced) {
    passes.reset(static_cast<uint8_t*>(std::malloc(filtered)));
    if (!passes) return giveUp();
  }
  uint8_t* target = interlaced ? passes.get() : image.pixels.data();
  bool inflated = false, sound = true;
  parallel::forEach(2, 2, [&](size_t job) {
    if (job == 0) {
      libdeflate_decompressor* d = libdeflate_alloc_decompressor();
      if (!d) return;
      size_t used = 0, made = 0;
      inflated = libdeflate_zlib_decompress_ex(d, stream, streamBytes, target, filtered, &used, &made) ==
                     LIBDEFLATE_SUCCESS &&
                 used == streamBytes && made == filtered;
      libdeflate_free_decompressor(d);
    } else {
      for (const Span& span : idat) {
        if (libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), stream + span.from, span.len) != span.crc) sound = false;
      }
    }
  });
  file.reset();
  if (!inflated || !sound) return giveUp();
  const std::vector<uint8_t> zeros(rowBytes, 0);
  const bool wide = depth == 16;
  uint8_t* base = image.pixels.data();

  if (interlaced) {
    // Every filter byte is checked before anything is unfiltered, so that a
    // file the streaming decoder refuses leaves the raster untouched.
    size_t offset = 0;
    for (const Pass& pass : kAdam7) {
      const uint32_t w = passSpan(width, pass.x0, pass.dx), h = passSpan(height, pass.y0, pass.dy);
      if (w == 0 || h == 0) continue;
      const size_t passRow = size_t{w} * bpp;
      for (uint32_t r = 0; r < h && sound; ++r) sound = passes.get()[offset + size_t{r} * (passRow + 1)] <= 4;
      offset += (passRow + 1) * h;
    }
    if (!sound) return giveUp();
    image.format = "png";
    if (gate && !held) gate->start();
    offset = 0;
    for (const Pass& pass : kAdam7) {
      const uint32_t w = passSpan(width, pass.x0, pass.dx), h = passSpan(height, pass.y0, pass.dy);
      if (w == 0 || h == 0) continue;
      const size_t passRow = size_t{w} * bpp;
      uint8_t* data = passes.get() + offset;
      unfilterRows(data, h, passRow, bpp, zeros);
      if (wide) toHostOrder16(data, passRow * h);
      for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* from = data + size_t{r} * passRow;
        uint8_t* to = base + size_t{pass.y0 + r * pass.dy} * rowBytes + size_t{pass.x0} * bpp;
        const size_t step = size_t{pass.dx} * bpp;
        for (uint32_t c = 0; c < w; ++c) std::memcpy(to + c * step, from + size_t{c} * bpp, bpp);
      }
      offset += (passRow + 1) * h;
    }
  } else {
    for (uint32_t y = 0; sound && y < height; ++y) sound = base[size_t{y} * (rowBytes + 1)] <= 4;
    if (!sound) return giveUp();
    image.format = "png";
    if (gate && !held) gate->start();
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = base + size_t{y} * rowBytes;
      const uint8_t type = row[y];
      std::memmove(row, row + y + 1, rowBytes);
      unfilterRow(type, row, y > 0 ? row - rowBytes : zeros.data(), rowBytes, bpp);
      // The row above is needed as it was filtered, in big-endian order.
      if (wide && y > 0) toHostOrder16(row - rowBytes, rowBytes);
      if (gate && !held && y % 16 == 15) gate->publish(wide ? y : y + 1);
    }
    if (wide) toHostOrder16(base + size_t{height - 1} * rowBytes, rowBytes);
  }
  image.pixels.resize(rowBytes * height);
  if (transparency) {
    image.pixels.resize(outBytes);
    expandTransparency(image.pixels, size_t{width} * height, channels, wide, key);
    image.model = colorType == 0 ? PixelModel::GrayAlpha : PixelModel::RGBA;
  }
  return true;
}

}  // namespace

Expected<Image> decodePNG(FILE* in) {
  Image image;
  QV_TRY(decodePNGInto(in, image, nullptr));
  return image;
}

Status decodePNGInto(FILE* in, Image& image, RowGate* gate) {
  {
    int orientation = 1;
    std::string icc;
    bool held = false;
    if (decodePNGWhole(in, image, gate, orientation, icc, held)) {
      QV_TRY(convertToSRGB(image, icc));
      applyOrientation(image, orientation);
      if (held) {
        gate->start();
        gate->publish(image.height);
      }
      return {};
    }
    if (std::fseek(in, 0, SEEK_SET) != 0) return Error("png: cannot seek");
    std::clearerr(in);
  }
  return decodePNGStreamedInto(in, image, gate);
}

Status decodePNGStreamedInto(FILE* in, Image& image, RowGate* gate) {
  // Every compressed byte is covered by its chunk's CRC, which is checked;
  // zlib's own checksum of the inflated data adds nothing but time.
  Ctx ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx) return errorf("png: out of memory");
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  spng_set_png_file(ctx.get(), in);
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return pngError(err);
  QV_TRY(checkImageSize("png", ihdr.width, ihdr.height));
  {
    const int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                         : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                         : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                              : 1;
    const uint64_t stored = (uint64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8 * ihdr.height;
    const int64_t fileSize = streamSize(in);
    if (fileSize >= 0) QV_TRY(checkDataFits("png", ihdr.width, ihdr.height, stored, uint64_t(fileSize), kDeflateRatio));
  }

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
    QV_TRY(decodePNGStreamedInto(in, image, nullptr));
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
  size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), fmt, &size)) return pngError(err);
  if (!gate && ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Rows are decoded into a raster that grows as they arrive.
    QV_TRY(reserveImage(image, "png", ihdr.width, ihdr.height, model, wide ? 16 : 8));
    if (size != image.rowBytes() * image.height) return errorf("png: unexpected decoded size");
    if (int err = spng_decode_image(ctx.get(), nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE)) return pngError(err);
    constexpr uint32_t kBand = 64;
    for (uint32_t y = 0; y < image.height; ++y) {
      if (y % kBand == 0) growImage(image, y + kBand);
      int err = spng_decode_row(ctx.get(), image.row(y), image.rowBytes());
      if (err != 0 && err != SPNG_EOI) return pngError(err);
      if (err == SPNG_EOI && y + 1 < image.height) return errorf("png: image data ends early");
    }
    return adjust();
  }
  QV_TRY(allocateImage(image, "png", ihdr.width, ihdr.height, model, wide ? 16 : 8));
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
  spng_exif exif{};
  if (!image.metadata.exif.empty()) {
    exif.length = image.metadata.exif.size();
    exif.data = const_cast<char*>(image.metadata.exif.data());
    if (int err = spng_set_exif(ctx.get(), &exif)) return pngError(err);
  }
  spng_text xmp{};
  char none[1] = "";
  if (!image.metadata.xmp.empty()) {
    std::memcpy(xmp.keyword, "XML:com.adobe.xmp", 18);
    xmp.type = SPNG_ITXT;
    xmp.length = image.metadata.xmp.size();
    xmp.text = const_cast<char*>(image.metadata.xmp.data());
    xmp.language_tag = none;
    xmp.translated_keyword = none;
    if (int err = spng_set_text(ctx.get(), &xmp, 1)) return pngError(err);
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

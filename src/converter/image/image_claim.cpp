// What an image file's header claims before anything is decoded.
#include "converter/image/image.h"
#include "converter/image/image_isobmff.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace converter {

namespace {

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

// The raster of `width` x `height` at `pixelBytes`, or 0 when the decoder
// refuses it before allocating (beyond the bound, or data the file cannot hold).
uint64_t raster(uint64_t width, uint64_t height, uint64_t pixelBytes, uint64_t stored = 0, uint64_t fileSize = 0,
                uint64_t ratio = 0) {
  if (!checkImageSize("", width, height)) return 0;
  if (ratio > 0 && !checkDataFits("", width, height, stored, fileSize, ratio)) return 0;
  return width * height * pixelBytes;
}

uint64_t png(const uint8_t* h, size_t n, uint64_t fileSize) {
  if (n < 33 || std::memcmp(h + 12, "IHDR", 4) != 0) return 0;
  const uint32_t w = be32(h + 16), ht = be32(h + 20);
  const uint8_t depth = h[24], type = h[25];
  const uint64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  const uint64_t stored = (uint64_t{w} * channels * depth + 7) / 8 * ht;
  // Palette and low-bit pixels are one byte; a transparency chunk may add alpha.
  const uint64_t sample = depth == 16 ? 2 : 1;
  return raster(w, ht, std::min<uint64_t>(4, channels + 1) * sample, stored, fileSize, kDeflateRatio);
}

uint64_t jpeg(FILE* f) {
  uint8_t b[8];
  if (std::fseek(f, 2, SEEK_SET) != 0) return 0;
  for (int markers = 0; markers < 1000; ++markers) {
    if (std::fread(b, 1, 4, f) != 4 || b[0] != 0xff) return 0;
    const uint8_t m = b[1];
    const uint16_t length = be16(b + 2);
    if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) {
      if (std::fread(b, 1, 6, f) != 6) return 0;
      const uint64_t components = b[5] == 1 ? 1 : 3;
      return raster(be16(b + 3), be16(b + 1), components);
    }
    if (length < 2 || std::fseek(f, length - 2, SEEK_CUR) != 0) return 0;
  }
  return 0;
}

uint64_t ico(FILE* f, const uint8_t* h, size_t n, uint64_t fileSize) {
  if (n < 6) return 0;
  const uint16_t count = le16(h + 4);
  uint64_t most = 0;
  for (uint16_t i = 0; i < count && 6 + 16 * size_t{i} + 16 <= n; ++i) {
    const uint8_t* e = h + 6 + 16 * size_t{i};
    const uint32_t size = le32(e + 8), offset = le32(e + 12);
    uint8_t entry[40];
    if (offset >= fileSize || std::fseek(f, offset, SEEK_SET) != 0) continue;
    const size_t got = std::fread(entry, 1, sizeof entry, f);
    if (got >= 33 && std::memcmp(entry, "\x89PNG", 4) == 0) {
      most = std::max(most, png(entry, got, std::min<uint64_t>(size, fileSize - offset)));
    } else if (got >= 16) {
      most = std::max(most, raster(le32(entry + 4), le32(entry + 8) / 2, 4));
    }
  }
  return most;
}

int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

uint64_t tiff(const std::string& path, uint64_t fileSize) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
  TIFFOpenOptionsFree(options);
  if (!tif) return 0;
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFClose(tif);
  const uint64_t stored = (uint64_t{w} * spp * bps + 7) / 8 * h;
  // Raw data must be in the file; other compressions are left to the decoder's own bound.
  const uint64_t ratio = compression == COMPRESSION_NONE ? 1 : 0;
  return raster(w, h, std::max<uint64_t>(4, uint64_t{spp} * ((bps + 7) / 8)), stored, fileSize, ratio);
}

uint64_t webp(const uint8_t* h, size_t n) {
  if (n < 30 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) return 0;
  if (std::memcmp(h + 12, "VP8X", 4) == 0) {
    const uint32_t w = 1 + (h[24] | h[25] << 8 | h[26] << 16), ht = 1 + (h[27] | h[28] << 8 | h[29] << 16);
    return raster(w, ht, 4);
  }
  if (std::memcmp(h + 12, "VP8 ", 4) == 0) return raster(le16(h + 26) & 0x3fff, le16(h + 28) & 0x3fff, 4);
  if (std::memcmp(h + 12, "VP8L", 4) == 0 && n >= 25) {
    const uint32_t bits = le32(h + 21);
    return raster(1 + (bits & 0x3fff), 1 + ((bits >> 14) & 0x3fff), 4);
  }
  return 0;
}

// A length of the root element in CSS pixels at 96 DPI, or a negative value
// when it is missing or relative.
double svgLength(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=";
  size_t at = tag.find(key);
  if (at == std::string_view::npos || at + key.size() >= tag.size()) return -1;
  const char quote = tag[at + key.size()];
  if (quote != '"' && quote != '\'') return -1;
  const std::string value(tag.substr(at + key.size() + 1, tag.find(quote, at + key.size() + 1) - at - key.size() - 1));
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  const std::string_view unit(end);
  if (!(number >= 0)) return -1;
  if (unit.empty() || unit == "px") return number;
  if (unit == "pt") return number * 96 / 72;
  if (unit == "in") return number * 96;
  if (unit == "cm") return number * 96 / 2.54;
  if (unit == "mm") return number * 96 / 25.4;
  return -1;
}

// The drawing's size from the root element's width and height (its viewBox,
// else 512 x 512, when they are missing or relative): the raster is held by
// the child, copied for the reply and copied again by the caller.
uint64_t svg(FILE* f) {
  char text[8192];
  if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
  const std::string_view head(text, std::fread(text, 1, sizeof text, f));
  const size_t start = head.find("<svg");
  if (start == std::string_view::npos) return 0;
  const std::string_view tag = head.substr(start, head.find('>', start) - start);
  double w = svgLength(tag, "width"), h = svgLength(tag, "height");
  if (w < 0 || h < 0) {
    double box[4] = {0, 0, 512, 512};
    if (size_t at = tag.find(" viewBox="); at != std::string_view::npos && at + 10 < tag.size()) {
      const std::string values(tag.substr(at + 10, 200));
      std::sscanf(values.c_str(), "%lf%*[ ,]%lf%*[ ,]%lf%*[ ,]%lf", &box[0], &box[1], &box[2], &box[3]);
    }
    if (w < 0) w = box[2];
    if (h < 0) h = box[3];
  }
  if (!(w >= 0 && h >= 0 && w < 1e6 && h < 1e6)) return 0;
  return raster(uint64_t(std::ceil(w)), uint64_t(std::ceil(h)), 4 * 3);
}

// HEIF and AVIF by the first image size the container states within its
// first 64 KiB: RGBA, held by the child with the library's planes beside it,
// copied for the reply and copied again by the caller.
uint64_t isobmff(FILE* f) {
  std::string head(size_t{64} << 10, '\0');
  if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const auto stated = statedImageSize(head);
  return stated ? raster(stated->first, stated->second, 4 * 3) : 0;
}

}  // namespace

uint64_t claimedImageBytes(const std::string& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rbe"));
  if (!f) return 0;
  struct stat st{};
  if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const uint64_t fileSize = uint64_t(st.st_size);
  uint8_t h[256];
  const size_t n = std::fread(h, 1, sizeof h, f.get());
  if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return png(h, n, fileSize);
  if (n >= 3 && h[0] == 0xff && h[1] == 0xd8 && h[2] == 0xff) return jpeg(f.get());
  if (n >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
    return raster(le16(h + 6), le16(h + 8), 4);
  }
  if (n >= 26 && h[0] == 'B' && h[1] == 'M') {
    const int32_t height = static_cast<int32_t>(le32(h + 22));
    return raster(le32(h + 18), height < 0 ? uint64_t(-int64_t{height}) : uint64_t(height), 4);
  }
  if (n >= 26 && std::memcmp(h, "8BPS", 4) == 0) {
    // The planar channels as read, then the picture they make.
    const uint64_t channels = be16(h + 12), depth = be16(h + 22) / 8;
    const uint64_t w = be32(h + 18), ht = be32(h + 14);
    return raster(w, ht, channels * depth * 2, w * ht * channels * depth, fileSize, 64);
  }
  if (n >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) return tiff(path, fileSize);
  if (n >= 6 && h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0) return ico(f.get(), h, n, fileSize);
  if (n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0) return isobmff(f.get());
  if (const uint64_t bytes = webp(h, n)) return bytes;
  return svg(f.get());
}

}  // namespace converter

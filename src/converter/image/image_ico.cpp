// ICO and CUR, our own. Reading: the directory, then the best entry (the
// largest, then the deepest), a PNG entry through the PNG decoder and a BMP
// entry (1, 4, 8, 24 or 32 bits, its AND mask as alpha) through the BMP
// reader. Writing: one 256 x 256 PNG entry of 32 bits, the picture scaled to
// fit and centred on a transparent square.
#include "converter/image/image_codecs.h"
#include "base/endian.h"
#include "converter/image/image_scale.h"

#include <cstring>
#include <memory>

namespace converter {

namespace {

// A directory entry names at most this much data; icons are small.
constexpr size_t kMaxFileSize = size_t{256} << 20;
constexpr uint32_t kSide = 256;

Error truncated() { return Error("ico: unexpected end of file"); }


struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

Expected<Image> decodeFromMemory(std::string& bytes, Expected<Image> (*decode)(FILE*)) {
  std::unique_ptr<FILE, FileClose> f(fmemopen(bytes.data(), bytes.size(), "rb"));
  if (!f) return Error("ico: out of memory");
  return decode(f.get());
}

// A BMP entry: a BMP info header without the file header, twice as tall as
// the picture (the colour rows, then the AND mask's rows, both bottom-up).
Expected<Image> decodeDIB(std::string_view dib) {
  if (dib.size() < 40) return truncated();
  const auto* p = reinterpret_cast<const uint8_t*>(dib.data());
  const uint32_t headerSize = endian::le32(p);
  if (headerSize < 40 || headerSize > dib.size()) return errorf("ico: unsupported entry header size {}", headerSize);
  const int32_t width = static_cast<int32_t>(endian::le32(p + 4));
  const int32_t doubled = static_cast<int32_t>(endian::le32(p + 8));
  const uint16_t bpp = endian::le16(p + 14);
  const uint32_t compression = endian::le32(p + 16);
  const uint32_t used = endian::le32(p + 32);
  if (width <= 0 || doubled < 2) return errorf("ico: invalid entry size {} x {}", width, doubled / 2);
  const uint32_t height = static_cast<uint32_t>(doubled) / 2;
  QV_TRY(checkImageSize("ico", uint64_t(width), height));
  const uint64_t paletteBytes = bpp <= 8 ? 4 * uint64_t(used != 0 && used < (1u << bpp) ? used : (1u << bpp)) : 0;
  // 32-bit entries keep their alpha in the fourth byte, which the BMP reader reads through bit fields.
  const bool masks = bpp == 32 && compression == 0 && headerSize == 40;

  std::string bmp = "BM";
  const uint64_t offset = 14 + headerSize + (masks ? 16 : 0) + paletteBytes;
  endian::appendLE32(bmp, 0);
  endian::appendLE32(bmp, 0);
  endian::appendLE32(bmp, static_cast<uint32_t>(offset));
  std::string header(dib.substr(0, headerSize));
  auto* h = reinterpret_cast<uint8_t*>(header.data());
  h[8] = uint8_t(height), h[9] = uint8_t(height >> 8), h[10] = uint8_t(height >> 16), h[11] = uint8_t(height >> 24);
  if (masks) h[16] = 6;  // alpha bit fields
  bmp += header;
  if (masks) {
    endian::appendLE32(bmp, 0x00ff0000);
    endian::appendLE32(bmp, 0x0000ff00);
    endian::appendLE32(bmp, 0x000000ff);
    endian::appendLE32(bmp, 0xff000000);
  }
  bmp += dib.substr(headerSize);
  Expected<Image> image = decodeFromMemory(bmp, decodeBMP);
  if (!image) return image;
  image->format = "ico";

  // The AND mask: one bit a pixel, 1 for transparent, rows padded to 32 bits.
  const uint64_t colourStride = (uint64_t(width) * bpp + 31) / 32 * 4;
  const uint64_t maskAt = headerSize + paletteBytes + colourStride * height;
  const uint64_t maskStride = (uint64_t(width) + 31) / 32 * 4;
  if (compression != 0 || maskAt + maskStride * height > dib.size()) return image;
  if (image->model == PixelModel::RGBA && !isOpaque(*image)) return image;
  Image rgba;
  rgba.format = "ico";
  QV_TRY(allocateImage(rgba, "ico", image->width, image->height, PixelModel::RGBA, 8));
  for (uint32_t y = 0; y < rgba.height; ++y) {
    rowToRGBA8(*image, y, rgba.row(y));
    const uint8_t* mask = p + maskAt + maskStride * (rgba.height - 1 - y);
    for (uint32_t x = 0; x < rgba.width; ++x) {
      if ((mask[x / 8] >> (7 - x % 8)) & 1) rgba.row(y)[4 * x + 3] = 0;
    }
  }
  return rgba;
}

}  // namespace

Expected<Image> decodeICO(FILE* in) {
  std::string data;
  QV_TRY(readStream(in, "ico", data, kMaxFileSize));
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 6) return truncated();
  const uint16_t type = endian::le16(p + 2);
  if (endian::le16(p) != 0 || (type != 1 && type != 2)) return Error("ico: not an icon file");
  const uint16_t count = endian::le16(p + 4);
  if (count == 0) return Error("ico: no images in the file");
  if (6 + 16 * size_t{count} > data.size()) return truncated();
  size_t best = 0;
  uint64_t bestArea = 0;
  int bestDepth = -1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 6 + 16 * i;
    const uint64_t area = uint64_t(e[0] == 0 ? 256 : e[0]) * (e[1] == 0 ? 256 : e[1]);
    // A cursor keeps its hot spot where an icon keeps its depth.
    const int depth = type == 1 ? endian::le16(e + 6) : 0;
    if (area > bestArea || (area == bestArea && depth > bestDepth)) best = i, bestArea = area, bestDepth = depth;
  }
  const uint8_t* e = p + 6 + 16 * best;
  const uint64_t size = endian::le32(e + 8), offset = endian::le32(e + 12);
  if (offset > data.size() || size > data.size() - offset) return truncated();
  std::string entry = data.substr(offset, size);
  if (entry.starts_with("\x89PNG\r\n\x1a\n")) {
    Expected<Image> image = decodeFromMemory(entry, decodePNG);
    if (image) image->format = "ico";
    return image;
  }
  return decodeDIB(entry);
}

Status encodeICO(const Image& image, FILE* out) {
  Image square = fitOnTransparentSquare(image, kSide);
  char* buffer = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&buffer, &length);
  if (!memory) return Error("ico: out of memory");
  Status encoded = encodePNGWithAlpha(square, memory);
  std::fclose(memory);
  std::unique_ptr<char, decltype(&std::free)> hold(buffer, &std::free);
  QV_TRY(std::move(encoded));
  std::string head;
  endian::appendLE16(head, 0);
  endian::appendLE16(head, 1);  // an icon
  endian::appendLE16(head, 1);  // one entry
  head += std::string("\0\0\0\0", 4);  // 256 x 256, no palette, reserved
  endian::appendLE16(head, 1);  // planes
  endian::appendLE16(head, 32);
  endian::appendLE32(head, static_cast<uint32_t>(length));
  endian::appendLE32(head, static_cast<uint32_t>(head.size() + 4));  // the picture follows the directory
  if (std::fwrite(head.data(), 1, head.size(), out) != head.size() || std::fwrite(buffer, 1, length, out) != length) {
    return Error("ico: write failed");
  }
  return {};
}

}  // namespace converter

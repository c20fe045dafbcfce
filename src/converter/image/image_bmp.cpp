// BMP reading and writing, our own: the Windows and OS/2 headers, 1, 4, 8,
// 16, 24 and 32 bits per pixel, RLE4, RLE8 and bit-field layouts.
#include "base/endian.h"
#include "converter/image/image_codecs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace converter {

namespace {


Error truncated() { return Error("bmp: unexpected end of file"); }

// A short read at the end of the file counts as failure, so callers never go on with a partly
// filled buffer.
bool readExact(FILE* in, uint8_t* buffer, size_t size) { return std::fread(buffer, 1, size, in) == size; }

// One channel described by a bit mask, scaled to 8 bits.
struct Channel {
  // For the 5-bit mask 0x7c00, shift is 10 and max is 31: the lowest set bit's position, and the
  // largest value the channel can hold once shifted down.
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;

  // A zero mask leaves shift and max at 0; get() answers for such a channel before it would divide
  // by max.
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      max = (uint64_t{m} >> shift);
    }
  }
  uint8_t get(uint32_t v) const {
    if (mask == 0) return 0;
    // Adding max / 2 rounds to nearest: with max 31, the value 16 gives (4080 + 15) / 31 = 132.
    // The sum is done in 64 bits because a mask as wide as 32 bits times 255 overflows 32.
    return static_cast<uint8_t>((((uint64_t{v} & mask) >> shift) * 255 + max / 2) / max);
  }
};

// What readHeader has checked and normalised for decodeBMP and readRLE: height is positive
// whatever its sign in the file, and topDown keeps that sign.
struct Header {
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  uint16_t bpp = 0;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  // In the order red, green, blue, alpha; a zero mask means the channel is absent.
  uint32_t masks[4] = {0, 0, 0, 0};
  bool hasAlphaMask = false;
};

enum : uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

Expected<Header> readHeader(FILE* in, std::vector<PaletteColor>& palette) {
  // The largest header accepted below is 124 bytes. Bytes past the stated size stay uninitialised,
  // so each field is read only when the size covers it.
  uint8_t file[14], info[124];
  if (!readExact(in, file, sizeof file)) return truncated();
  if (file[0] != 'B' || file[1] != 'M') return Error("bmp: not a BMP file");
  Header h;
  h.dataOffset = endian::le32(file + 10);
  if (!readExact(in, info, 4)) return truncated();
  h.headerSize = endian::le32(info);
  const uint32_t size = h.headerSize;
  // This list also keeps the next read within info, and keeps size - 4 from wrapping below zero.
  if (size != 12 && size != 16 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124) {
    return errorf("bmp: unsupported header size {}", size);
  }
  if (!readExact(in, info + 4, size - 4)) return truncated();
  // The 12-byte header has unsigned 16-bit sizes and no compression field, so its images are
  // uncompressed and bottom-up.
  if (size == 12) {
    h.width = endian::le16(info + 4);
    h.height = endian::le16(info + 6);
    h.bpp = endian::le16(info + 10);
  } else {
    h.width = static_cast<int32_t>(endian::le32(info + 4));
    int32_t height = static_cast<int32_t>(endian::le32(info + 8));
    if (height == std::numeric_limits<int32_t>::min()) return errorf("bmp: invalid height {}", height);
    h.topDown = height < 0;
    h.height = height < 0 ? -int64_t{height} : height;
    h.bpp = endian::le16(info + 14);
    // A 16-byte header ends at the bit count; compression and colours used then keep their zeros,
    // meaning uncompressed and a full palette.
    if (size >= 20) h.compression = endian::le32(info + 16);
    if (size >= 36) h.coloursUsed = endian::le32(info + 32);
  }
  if (h.width <= 0 || h.height <= 0) return errorf("bmp: invalid size {} x {}", h.width, h.height);
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    return errorf("bmp: unsupported {} bits per pixel", h.bpp);
  }
  // Has to come before the switch, which would take 3 for bit fields: in the 64-byte header the
  // same number means Huffman coding.
  if (size == 64 && h.compression == 3) return errorf("bmp: unsupported OS/2 Huffman compression");
  switch (h.compression) {
    case kRGB: break;
    case kRLE8: if (h.bpp != 8) return errorf("bmp: RLE8 with {} bits per pixel", h.bpp); break;
    case kRLE4: if (h.bpp != 4) return errorf("bmp: RLE4 with {} bits per pixel", h.bpp); break;
    case kBitFields:
    case kAlphaBitFields:
      if (h.bpp != 16 && h.bpp != 32) return errorf("bmp: bit fields with {} bits per pixel", h.bpp);
      break;
    default: return errorf("bmp: unsupported compression {}", h.compression);
  }
  // readRLE counts its rows from the bottom only.
  if (h.topDown && (h.compression == kRLE8 || h.compression == kRLE4)) return Error("bmp: top-down RLE image");
  QV_TRY(checkImageSize("bmp", uint64_t(h.width), uint64_t(h.height)));

  // Masks: in the header from version 2 on, else right after a 40-byte header.
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    const int count = h.compression == kAlphaBitFields ? 4 : 3;
    if (size >= 52) {
      // The bound stops at the header's end: 52 bytes hold three masks, since a fourth would end
      // at byte 56.
      for (int i = 0; i < 4 && 40 + 4 * i + 4 <= int(size); ++i) h.masks[i] = endian::le32(info + 40 + 4 * i);
    } else {
      uint8_t extra[16];
      if (!readExact(in, extra, 4 * size_t(count))) return truncated();
      for (int i = 0; i < count; ++i) h.masks[i] = endian::le32(extra + 4 * i);
    }
    h.hasAlphaMask = h.masks[3] != 0;
  } else if (h.bpp == 16) {
    // Five bits for each colour; the top bit is ignored.
    h.masks[0] = 0x7c00, h.masks[1] = 0x03e0, h.masks[2] = 0x001f;
  } else if (h.bpp == 32) {
    h.masks[0] = 0x00ff0000, h.masks[1] = 0x0000ff00, h.masks[2] = 0x000000ff;
    // An uncompressed 32-bit image may still name an alpha mask here; decodeBMP copes with files
    // that name one but leave the alpha at zero.
    if (size >= 56) h.masks[3] = endian::le32(info + 52);
    h.hasAlphaMask = h.masks[3] != 0;
  }

  if (h.bpp <= 8) {
    const uint32_t most = 1u << h.bpp;
    // Zero colours used means as many as the depth allows. A larger count is cut to that, since no
    // index could reach the rest.
    uint32_t count = h.coloursUsed == 0 ? most : std::min(h.coloursUsed, most);
    const size_t entry = size == 12 ? 3 : 4;
    // Writers that store fewer entries than the depth allows say so by where the pixels begin.
    const long here = std::ftell(in);
    if (here >= 0 && h.dataOffset >= uint64_t(here)) {
      // With pixels at offset 62 and the palette starting at 54, 4-byte entries leave room for (62
      // - 54) / 4 = 2 colours, whatever the header claims.
      count = static_cast<uint32_t>(std::min<uint64_t>(count, (h.dataOffset - uint64_t(here)) / entry));
    }
    palette.resize(count);
    uint8_t bgr[4];
    for (uint32_t i = 0; i < count; ++i) {
      if (!readExact(in, bgr, entry)) return truncated();
      // Entries are stored blue first; the fourth byte, where there is one, is not taken as alpha.
      palette[i] = {bgr[2], bgr[1], bgr[0], 255};
    }
  }
  return h;
}

// Works through byte pairs: a count above 0 repeats the value, and a count of 0 makes the value an
// escape. Pixels that no run covers keep what allocateImage left in them.
Status readRLE(FILE* in, const Header& h, Image& image) {
  const bool four = h.compression == kRLE4;
  const uint32_t w = image.width, height = image.height;
  uint32_t x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](uint8_t index) {
    // Pixels outside the image are dropped while x still advances, so an overlong run stays on its
    // own row and the stream is still read in step.
    if (x < w && y < height) image.row(height - 1 - y)[x] = index;
    ++x;
  };
  for (;;) {
    int count = std::getc(in), value = std::getc(in);
    if (count == EOF || value == EOF) return truncated();
    if (count > 0) {
      // In RLE4 the value holds two indexes used in turn, high nibble first: count 3 with value
      // 0xab gives 10, 11, 10.
      for (int i = 0; i < count; ++i) put(four ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : static_cast<uint8_t>(value));
      continue;
    }
    if (value == 0) {
      x = 0;
      // Ending the last row finishes the image even if no end-of-bitmap escape follows.
      if (++y >= height) return {};
    } else if (value == 1) {
      return {};
    } else if (value == 2) {
      int dx = std::getc(in), dy = std::getc(in);
      if (dx == EOF || dy == EOF) return truncated();
      // Both offsets are relative to the current position, so x is not reset; dy moves up the
      // picture.
      x += static_cast<uint32_t>(dx);
      y += static_cast<uint32_t>(dy);
      if (y >= height) return {};
    } else {
      const int n = value;
      // An absolute run of n literal indexes; 5 nibbles take 3 bytes.
      const int bytes = four ? (n + 1) / 2 : n;
      int b = 0;
      for (int i = 0; i < bytes; ++i) {
        b = std::getc(in);
        if (b == EOF) return truncated();
        if (four) {
          put(static_cast<uint8_t>(b >> 4));
          // For an odd n the last byte's low nibble is filler: with n = 5 and i = 2, 5 < 5 fails
          // and it is skipped.
          if (2 * i + 1 < n) put(static_cast<uint8_t>(b & 15));
        } else {
          put(static_cast<uint8_t>(b));
        }
      }
      // Absolute runs are padded to an even number of bytes. Leaving the pad unread would shift
      // every later pair by one.
      if (bytes % 2 == 1 && std::getc(in) == EOF) return truncated();
    }
  }
}

}  // namespace

Expected<Image> decodeBMP(FILE* in) {
  Image image;
  image.format = "bmp";
  Expected<Header> header = readHeader(in, image.palette);
  if (!header) return std::move(header).error();
  const Header& h = *header;
  // Rows are padded to 4 bytes: 37 pixels of 24 bits are 888 bits, and (888 + 31) / 32 * 4 = 112
  // bytes.
  const uint64_t stride = (uint64_t(h.width) * h.bpp + 31) / 32 * 4;
  const bool rle = h.compression == kRLE8 || h.compression == kRLE4;

  // Refuse a file too short for its pixels before allocating them.
  if (std::fseek(in, 0, SEEK_END) != 0) return Error("bmp: cannot seek");
  const long fileSize = std::ftell(in);
  if (fileSize < 0 || h.dataOffset > uint64_t(fileSize)) return truncated();
  // RLE data has no size that follows from the dimensions, so it is left to readRLE to notice a
  // short file.
  if (!rle && uint64_t(h.dataOffset) + stride * uint64_t(h.height) > uint64_t(fileSize)) return truncated();
  if (std::fseek(in, h.dataOffset, SEEK_SET) != 0) return truncated();

  PixelModel model = h.bpp <= 8 ? PixelModel::Palette : (h.hasAlphaMask ? PixelModel::RGBA : PixelModel::RGB);
  QV_TRY(allocateImage(image, "bmp", uint64_t(h.width), uint64_t(h.height), model, 8));
  image.format = "bmp";
  if (rle) {
    QV_TRY(readRLE(in, h, image));
  } else {
    std::vector<uint8_t> line(stride);
    const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]);
    bool anyAlpha = false;
    for (uint32_t i = 0; i < image.height; ++i) {
      if (!readExact(in, line.data(), line.size())) return truncated();
      uint8_t* out = image.row(h.topDown ? i : image.height - 1 - i);
      const uint8_t* p = line.data();
      for (uint32_t x = 0; x < image.width; ++x) {
        switch (h.bpp) {
          // The leftmost pixel sits in the highest bit, and in the high nibble at 4 bits.
          case 1: out[x] = (p[x / 8] >> (7 - x % 8)) & 1; break;
          case 4: out[x] = (p[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15; break;
          case 8: out[x] = p[x]; break;
          case 24:
            out[3 * x] = p[3 * x + 2];
            out[3 * x + 1] = p[3 * x + 1];
            out[3 * x + 2] = p[3 * x];
            break;
          default: {
            uint32_t v = h.bpp == 16 ? endian::le16(p + 2 * x) : endian::le32(p + 4 * x);
            size_t ch = image.channels();
            out[ch * x] = r.get(v);
            out[ch * x + 1] = g.get(v);
            out[ch * x + 2] = b.get(v);
            if (ch == 4) {
              out[4 * x + 3] = a.get(v);
              // Gathered over the whole image, since a single nonzero alpha shows that the channel
              // is really used.
              anyAlpha = anyAlpha || out[4 * x + 3] != 0;
            }
          }
        }
      }
    }
    // Many writers leave the alpha bytes at zero: such a picture is opaque.
    if (image.model == PixelModel::RGBA && !anyAlpha) {
      for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
  }
  if (image.model == PixelModel::Palette) {
    // An index past the palette's end reads as black.
    uint8_t top = 0;
    for (uint8_t index : image.pixels) top = std::max(top, index);
    // With 2 colours and a highest index of 5 the palette grows to 6 entries, so every pixel has
    // one. This covers an empty palette and RLE images too.
    if (image.palette.size() <= top) image.palette.resize(size_t{top} + 1, PaletteColor{0, 0, 0, 255});
  }
  return image;
}

namespace {


}  // namespace

Status encodeBMP(const Image& image, FILE* out) {
  // Any pixel short of opaque makes it 32-bit with alpha, with a V4 header that ordinary readers honour.
  const bool alpha = image.hasAlpha() && !isOpaque(image);
  const bool gray = image.model == PixelModel::Gray;
  // Gray is written as 8-bit indexes into a ramp of 256 grays; a palette with visible transparency
  // goes to 32 bits instead.
  const bool paletted = (image.model == PixelModel::Palette && image.palette.size() <= 256 && !alpha) || gray;
  const uint16_t bpp = paletted ? 8 : (alpha ? 32 : 24);
  const uint32_t headerSize = alpha ? 108 : 40;
  const uint32_t colours = paletted ? (gray ? 256 : static_cast<uint32_t>(image.palette.size())) : 0;
  const uint64_t stride = (uint64_t{image.width} * bpp + 31) / 32 * 4;
  const uint64_t offset = 14 + headerSize + 4 * uint64_t{colours};
  const uint64_t total = offset + stride * image.height;
  // The file size field has 32 bits. Width needs its own check because it is stored signed, and a
  // single 8-bit row of 2^31 pixels would still pass the first.
  if (total > std::numeric_limits<uint32_t>::max() || image.width > uint32_t(std::numeric_limits<int32_t>::max())) {
    return errorf("bmp: {} x {} pixels is more than BMP can hold", image.width, image.height);
  }

  std::vector<uint8_t> head;
  head.reserve(offset);
  head.push_back('B');
  head.push_back('M');
  endian::appendLE32(head, static_cast<uint32_t>(total));
  endian::appendLE32(head, 0);
  endian::appendLE32(head, static_cast<uint32_t>(offset));
  endian::appendLE32(head, headerSize);
  endian::appendLE32(head, image.width);
  // A positive height declares bottom-up rows, which the loop at the end has to match.
  endian::appendLE32(head, image.height);
  endian::appendLE16(head, 1);
  endian::appendLE16(head, bpp);
  endian::appendLE32(head, alpha ? kBitFields : kRGB);
  endian::appendLE32(head, static_cast<uint32_t>(stride * image.height));
  endian::appendLE32(head, 0);
  endian::appendLE32(head, 0);
  endian::appendLE32(head, colours);
  endian::appendLE32(head, 0);
  if (alpha) {
    // Masks for red, green, blue and alpha; stored little-endian they put the bytes in the order
    // blue, green, red, alpha, as the row loop writes them.
    endian::appendLE32(head, 0x00ff0000);
    endian::appendLE32(head, 0x0000ff00);
    endian::appendLE32(head, 0x000000ff);
    endian::appendLE32(head, 0xff000000);
    endian::appendLE32(head, 0x73524742);  // "sRGB"
    // 40 bytes of basic fields, 16 of masks, 4 of colour space and these 48 make up the 108 stated
    // in headerSize.
    head.resize(head.size() + 48, 0);  // end points, gamma
  }
  for (uint32_t i = 0; i < colours; ++i) {
    PaletteColor c = gray ? PaletteColor{uint8_t(i), uint8_t(i), uint8_t(i), 255} : image.palette[i];
    head.push_back(c.b);
    head.push_back(c.g);
    head.push_back(c.r);
    head.push_back(0);
  }
  if (std::fwrite(head.data(), 1, head.size(), out) != head.size()) return errorf("bmp: write failed");

  // The row padding is zeroed once here and stays so, because the loop below writes pixel bytes
  // only.
  std::vector<uint8_t> line(stride, 0), rgba(size_t{image.width} * 4);
  for (uint32_t i = 0; i < image.height; ++i) {
    const uint32_t y = image.height - 1 - i;
    if (paletted) {
      if (gray && image.depth == 8) {
        std::memcpy(line.data(), image.row(y), image.width);
      } else if (gray) {
        rowToRGBA8(image, y, rgba.data());
        // Other depths are brought to 8 bits by rowToRGBA8; the red byte serves as the index into
        // the gray ramp.
        for (uint32_t x = 0; x < image.width; ++x) line[x] = rgba[4 * x];
      } else {
        std::memcpy(line.data(), image.row(y), image.width);
      }
    } else {
      rowToRGBA8(image, y, rgba.data());
      const size_t n = bpp / 8;
      for (uint32_t x = 0; x < image.width; ++x) {
        line[n * x] = rgba[4 * x + 2];
        line[n * x + 1] = rgba[4 * x + 1];
        line[n * x + 2] = rgba[4 * x];
        if (n == 4) line[n * x + 3] = rgba[4 * x + 3];
      }
    }
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return errorf("bmp: write failed");
  }
  return {};
}

}  // namespace converter

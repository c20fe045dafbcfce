// PSD reading, our own: the merged picture that every PSD stores after its
// layers (layers are not composed again), raw or PackBits, 8 or 16 bits per
// channel, in the RGB, greyscale, indexed and CMYK modes, with the merged
// alpha channel when the file has one.
#include "converter/image/image_codecs.h"
#include "base/endian.h"
#include "converter/image/image_color.h"

#include <algorithm>
#include <cstring>

namespace converter {

namespace {

// Bitmap and multichannel files end in the default case of decodePSD's switch and are refused;
// duotone is read as plain greyscale.
enum Mode : uint16_t { kBitmap = 0, kGray = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7, kDuotone = 8 };

Error truncated() { return Error("psd: unexpected end of file"); }


// Borrows the file without closing it. size is the length of the whole file, against which the
// lengths read from it are checked.
struct Reader {
  FILE* in;
  uint64_t size;

  bool read(void* out, size_t n) { return std::fread(out, 1, n, in) == n; }
  bool u32(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = endian::be32(b);
    return true;
  }
  uint64_t tell() const { return uint64_t(ftello(in)); }
  // The bound is checked here because fseeko may move past the end of a file without failing. The
  // lengths passed in come from 32-bit fields, so the 64-bit sum cannot wrap.
  bool skip(uint64_t n) { return tell() + n <= size && fseeko(in, off_t(n), SEEK_CUR) == 0; }
};

// Unpacks one PackBits row of `want` bytes from `packed`.
bool unpackBits(const uint8_t* packed, size_t length, uint8_t* out, size_t want) {
  size_t i = 0, o = 0;
  // Runs until the row is full; packed bytes left over after that are ignored, and running out of
  // them earlier is a failure.
  while (o < want) {
    if (i >= length) return false;
    // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the
    // next byte 1 - n times, and -128 does nothing. So 02 0a 0b 0c gives three different bytes,
    // and fe 07 (-2) gives 07 07 07.
    const int n = static_cast<int8_t>(packed[i++]);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      // A run that would cross the end of the row is refused, not shortened, so nothing is written
      // beyond want.
      if (i + count > length || o + count > want) return false;
      std::memcpy(out + o, packed + i, count);
      i += count, o += count;
    } else if (n != -128) {
      const size_t count = size_t(1 - n);
      if (i >= length || o + count > want) return false;
      std::memset(out + o, packed[i++], count);
      o += count;
    }
  }
  return true;
}

// The resource holding an ICC profile in the image resources section.
constexpr uint16_t kICCResource = 1039;

// Walks the resources in file order and returns the first profile; the result is empty when there
// is none or when the list breaks off before it.
std::string findProfile(const std::string& resources) {
  const auto* p = reinterpret_cast<const uint8_t*>(resources.data());
  size_t i = 0;
  // Twelve bytes are the smallest entry: signature 4, id 2, empty name 2, length 4.
  while (i + 12 <= resources.size() && std::memcmp(p + i, "8BIM", 4) == 0) {
    const uint16_t id = endian::be16(p + i + 4);
    const size_t nameLength = p[i + 6];
    // The sum counts the length byte and rounds up: an empty name takes 2 bytes, a name of 3 takes
    // 4, and a name of 4 takes 6.
    size_t at = i + 6 + ((nameLength + 2) & ~size_t{1});  // the Pascal name, padded to even
    if (at + 4 > resources.size()) break;
    const uint32_t length = endian::be32(p + at);
    at += 4;
    // The check above keeps at within the data, so the subtraction cannot wrap, whatever the
    // length says.
    if (length > resources.size() - at) break;
    if (id == kICCResource) return resources.substr(at, length);
    // Data of odd length is followed by a padding byte that its length does not count.
    i = at + length + (length & 1);
  }
  return {};
}

}  // namespace

Expected<Image> decodePSD(FILE* in) {
  if (std::fseek(in, 0, SEEK_END) != 0) return Error("psd: cannot seek");
  Reader r{in, uint64_t(ftello(in))};
  std::fseek(in, 0, SEEK_SET);
  uint8_t head[26];
  if (!r.read(head, sizeof head)) return truncated();
  if (std::memcmp(head, "8BPS", 4) != 0) return Error("psd: not a PSD file");
  if (endian::be16(head + 4) != 1) return errorf("psd: unsupported version {} (large documents are not read)", endian::be16(head + 4));
  const uint16_t channels = endian::be16(head + 12);
  const uint32_t height = endian::be32(head + 14), width = endian::be32(head + 18);
  const uint16_t depth = endian::be16(head + 22), mode = endian::be16(head + 24);
  QV_TRY(checkImageSize("psd", width, height));
  if (channels < 1 || channels > 56) return errorf("psd: invalid channel count {}", channels);
  if (depth != 8 && depth != 16) return errorf("psd: unsupported depth of {} bits per channel", depth);
  int colourChannels;
  switch (mode) {
    case kGray: case kDuotone: colourChannels = 1; break;
    case kIndexed:
      colourChannels = 1;
      if (depth != 8) return Error("psd: indexed image deeper than 8 bits");
      break;
    case kRGB: colourChannels = 3; break;
    case kCMYK: colourChannels = 4; break;
    default: return errorf("psd: unsupported colour mode {}", mode);
  }
  if (channels < colourChannels) return errorf("psd: {} channels for colour mode {}", channels, mode);
  // The first channel after the colours is taken as alpha. An RGB file with five channels uses the
  // fourth and never reads the fifth; an indexed file's extra channels are ignored.
  const bool alpha = channels > colourChannels && mode != kIndexed;

  // Colour mode data: the palette of an indexed image (256 reds, greens, blues).
  uint32_t modeLength = 0, resourceLength = 0, layerLength = 0;
  if (!r.u32(modeLength)) return truncated();
  std::vector<PaletteColor> palette;
  if (mode == kIndexed) {
    if (modeLength < 768) return Error("psd: indexed image without a palette");
    uint8_t table[768];
    if (!r.read(table, sizeof table)) return truncated();
    palette.resize(256);
    for (int i = 0; i < 256; ++i) palette[i] = {table[i], table[256 + i], table[512 + i], 255};
    // What remains of the section after the palette still has to be skipped, or the next length
    // would be read from the wrong place.
    modeLength -= 768;
  }
  if (!r.skip(modeLength)) return truncated();
  if (!r.u32(resourceLength)) return truncated();
  // Checked before the string is allocated, so a false length cannot ask for up to 4 GB.
  if (resourceLength > r.size - r.tell()) return truncated();
  std::string resources(resourceLength, '\0');
  if (!r.read(resources.data(), resources.size())) return truncated();
  if (!r.u32(layerLength)) return truncated();
  if (!r.skip(layerLength)) return truncated();

  uint8_t compressionBytes[2];
  if (!r.read(compressionBytes, 2)) return truncated();
  const uint16_t compression = endian::be16(compressionBytes);
  if (compression > 1) return errorf("psd: unsupported compression {}", compression);
  const int planes = colourChannels + (alpha ? 1 : 0);
  const size_t rowBytes = size_t{width} * (depth / 8);
  // Counts the rows of all stored channels, not just the decoded ones, as the table of packed
  // lengths lists them all. With five RGB channels of 100 rows the table has 500 entries, and only
  // the first 400 are summed below.
  const uint64_t rows = uint64_t{height} * channels;
  std::vector<uint16_t> counts;
  if (compression == 1) {
    // Every row of every channel has its packed length first; check them against the file before allocating.
    if (rows * 2 > r.size - r.tell()) return truncated();
    std::vector<uint8_t> table(rows * 2);
    // The whole table is read, including the entries of unused channels, because the pixel data
    // starts right after it.
    if (!r.read(table.data(), table.size())) return truncated();
    counts.resize(rows);
    for (uint64_t i = 0; i < rows; ++i) counts[i] = endian::be16(&table[2 * i]);
    uint64_t needed = 0;
    for (uint64_t i = 0; i < uint64_t{height} * planes; ++i) needed += counts[i];
    if (needed > r.size - r.tell()) return truncated();
  } else if (uint64_t{rowBytes} * height * planes > r.size - r.tell()) {
    return truncated();
  }

  // Planar rows, one channel after another, gathered into interleaved pixels.
  const size_t sample = depth / 8;
  std::vector<uint8_t> planar(rowBytes * height * size_t(planes));
  std::vector<uint8_t> packed;
  for (int c = 0; c < planes; ++c) {
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* out = planar.data() + (size_t(c) * height + y) * rowBytes;
      if (compression == 0) {
        if (!r.read(out, rowBytes)) return truncated();
        continue;
      }
      // One buffer serves every row in turn and takes each row's own packed length.
      packed.resize(counts[size_t(c) * height + y]);
      if (!r.read(packed.data(), packed.size())) return truncated();
      if (!unpackBits(packed.data(), packed.size(), out, rowBytes)) return Error("psd: corrupt PackBits data");
    }
  }
  // Finds a sample in the planar data; for 16 bits the pointer is at its high byte, as the file's
  // big-endian order is kept until the pixels are gathered.
  auto at = [&](int c, uint32_t y, uint32_t x) -> const uint8_t* {
    return planar.data() + (size_t(c) * height + y) * rowBytes + size_t{x} * sample;
  };

  Image image;
  image.format = "psd";
  if (mode == kCMYK) {
    // CMYK is stored as Adobe stores it in JPEG, inverted; deeper samples keep their top byte.
    QV_TRY(allocateImage(image, "psd", width, height, alpha ? PixelModel::RGBA : PixelModel::RGB, 8));
    CMYKConverter convert(findProfile(resources));
    std::vector<uint8_t> cmyk(size_t{width} * 4), rgb(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Reading one byte takes the high half of a 16-bit sample, so 0x80ff becomes 0x80.
        for (int c = 0; c < 4; ++c) cmyk[4 * x + c] = *at(c, y, x);
      }
      convert.convert(cmyk.data(), rgb.data(), width);
      uint8_t* out = image.row(y);
      for (uint32_t x = 0; x < width; ++x) {
        const size_t ch = alpha ? 4 : 3;
        std::memcpy(out + ch * x, &rgb[3 * x], 3);
        // Plane 4 follows the four ink planes; its value is copied without passing through the
        // colour conversion.
        if (alpha) out[4 * x + 3] = *at(4, y, x);
      }
    }
    return image;
  }
  // Indexed is tested first because it too has a single colour channel and would otherwise become
  // grey.
  PixelModel model = mode == kIndexed ? PixelModel::Palette
                     : colourChannels == 1 ? (alpha ? PixelModel::GrayAlpha : PixelModel::Gray)
                                           : (alpha ? PixelModel::RGBA : PixelModel::RGB);
  QV_TRY(allocateImage(image, "psd", width, height, model, depth));
  image.palette = std::move(palette);
  const size_t ch = image.channels();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = image.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      // The planes are in the same order as the model's channels, alpha last. The image must not
      // have more channels than planes were decoded, or at() would point past the planar data.
      for (size_t c = 0; c < ch; ++c) {
        const uint8_t* s = at(int(c), y, x);
        uint8_t* d = out + (size_t{x} * ch + c) * sample;
        if (sample == 1) {
          *d = *s;
        } else {
          // Samples are kept in the machine's own byte order, so the file's 12 34 is stored as the
          // number 0x1234. memcpy does this without assuming that the byte pointer is aligned.
          const uint16_t v = endian::be16(s);
          std::memcpy(d, &v, 2);
        }
      }
    }
  }
  // The embedded profile is applied here for RGB only. CMYK has used it in its own branch, and
  // grey and indexed pictures keep their stored values.
  if (mode == kRGB) QV_TRY(convertToSRGB(image, findProfile(resources)));
  return image;
}

}  // namespace converter

// The PNG decoder's two ways through a file: whole files of the common kinds
// at once, everything else streamed. Both must give the same pixels, and a
// broken file the streaming decoder's own error, with no output written.
#include "converter/image/image.h"
#include "converter/image/image_codecs.h"

#include "base/files.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace converter {
namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// Most significant byte first, the order PNG uses for chunk lengths, sizes and CRCs: 301 is 0x12d
// and gives 00 00 01 2d.
std::string bigEndian(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The CRC covers the type and the data but not the length. Length, type and CRC add 12 bytes to
// the data, a count that the tests rely on when they cut or patch a file at a fixed offset.
std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return bigEndian(uint32_t(data.size())) + body +
         bigEndian(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// compressBound gives the worst-case size, so compress2 has room for any input; it writes the real
// length back into size, and the resize drops the unused tail.
std::string zlibOf(const std::string& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
  out.resize(size);
  return out;
}

struct Shape {
  uint32_t width, height;
  uint8_t depth, colorType;
  size_t channels() const { return colorType == 0 || colorType == 3 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4; }
  // Bits are rounded up to whole bytes, as each PNG row starts on a byte: 13 grey pixels of 4 bits
  // are 52 bits and take 7 bytes.
  size_t rowBytes() const { return (size_t{width} * channels() * depth + 7) / 8; }
};

// Filtered rows of varied bytes, the filters taking turns (and all five in a
// row's place across the image), so every filter meets every pixel size.
std::string filteredRows(const Shape& s, uint32_t seed = 1) {
  std::string raw;
  for (uint32_t y = 0; y < s.height; ++y) {
    // The remainder stays within 0 to 4, the filter types that PNG defines. seed has moved on
    // since the row before, so the order of filters is irregular but the same on each run.
    raw += char((y * 3 + seed) % 5);
    for (size_t i = 0; i < s.rowBytes(); ++i) {
      seed = seed * 1103515245 + 12345;
      // With a palette the bytes stay within 0 to 3, as header() writes four entries. These are
      // values before the filter is undone: under the Sub filter 3 followed by 3 decodes to 3 and
      // 6, so a decoded index can still pass the end of the palette.
      raw += char(s.colorType == 3 ? (seed >> 16) % 4 : (seed >> 16) & 0xff);
    }
  }
  return raw;
}

// IHDR holds 13 bytes, the last three (compression, filter, interlace) zero here. Signature and
// IHDR therefore end at offset 33, and the IHDR CRC lies at 29 to 32; a PLTE, for colour type 3
// only, adds 24 bytes more.
std::string header(const Shape& s) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", bigEndian(s.width) + bigEndian(s.height) + char(s.depth) + char(s.colorType) + std::string(3, '\0')) +
         (s.colorType == 3 ? chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12)) : "");
}

// The stream in IDAT chunks of `piece` bytes, then `after` (chunks), then IEND.
std::string pngFile(const Shape& s, const std::string& stream, const std::string& after = "", size_t piece = 1000) {
  std::string file = header(s);
  // The test for at == 0 writes one empty IDAT when the stream is empty. A stream of 2500 bytes in
  // pieces of 1000 gives chunks of 1000, 1000 and 500; piece must not be zero, or the loop would
  // never advance.
  for (size_t at = 0; at < stream.size() || at == 0; at += piece) file += chunk("IDAT", stream.substr(at, piece));
  return file + after + chunk("IEND", "");
}

// The stream reads straight from the string's buffer, so bytes has to outlive it; the mode is
// read-only, so the cast does not lead to a write into a const string.
Expected<Image> decodeBytes(const std::string& bytes) {
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!in) return Error("fmemopen");
  Expected<Image> image = decodePNG(in);
  std::fclose(in);
  return image;
}

// Calls the streaming decoder directly and without a gate, which gives the reference that the
// other route is compared with. The image is handed out only on success.
Expected<Image> decodeStreamed(const std::string& bytes) {
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!in) return Error("fmemopen");
  Image image;
  Status s = decodePNGStreamedInto(in, image, nullptr);
  std::fclose(in);
  if (!s) return std::move(s).error();
  return image;
}

// What a consumer behind a row gate sees: the picture's shape when the gate
// starts, and the pixels once every row is final.
struct Gated {
  Status status;
  PixelModel model = PixelModel::RGB;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

Gated decodeGated(const std::string& bytes) {
  Gated seen;
  Image image;
  RowGate gate;
  // The consumer touches image only after the gate has let it through, since the decoder is
  // filling the same object on the other thread. If the gate refuses, seen keeps its defaults and
  // its pixels stay empty.
  std::thread consumer([&] {
    if (!gate.waitFor(0)) return;
    seen.model = image.model;
    seen.width = image.width;
    seen.height = image.height;
    if (gate.waitFor(image.height)) seen.pixels = image.pixels;
  });
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  seen.status = decodePNGInto(in, image, &gate);
  // The gate is finished before the join because the consumer may still be waiting in it. The join
  // in turn comes before seen is returned and before image and gate go out of scope, as the thread
  // uses all three by reference.
  gate.finish(bool(seen.status));
  consumer.join();
  std::fclose(in);
  return seen;
}

// The rows of an Adam7-interlaced picture: every pass's rows after their
// filter bytes, the filters taking turns.
std::string interlacedRows(const Shape& s, uint32_t seed = 1) {
  // Each entry is the first column, first row, column step and row step of one pass.
  static const uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string raw;
  const size_t bpp = s.channels() * s.depth / 8;
  for (const auto& p : kPass) {
    // Counts the columns a pass takes, rounding up: a width of 37 gives pass one (37 + 7) / 8 = 5,
    // columns 0, 8, 16, 24 and 32. The comparison comes first because the unsigned subtraction
    // would wrap for a picture narrower than the pass's first column.
    const uint32_t w = s.width > p[0] ? (s.width - p[0] + p[2] - 1) / p[2] : 0;
    const uint32_t h = s.height > p[1] ? (s.height - p[1] + p[3] - 1) / p[3] : 0;
    // A pass without pixels has no bytes in the stream, not even filter bytes. A 1x1 picture has
    // data in the first pass only.
    if (w == 0 || h == 0) continue;
    for (uint32_t y = 0; y < h; ++y) {
      raw += char((y * 3 + seed) % 5);
      for (size_t i = 0; i < w * bpp; ++i) {
        seed = seed * 1103515245 + 12345;
        raw += char((seed >> 16) & 0xff);
      }
    }
  }
  return raw;
}

// Unfiltered rows whose bytes are 0x10 or 0x20 only, so that a tRNS colour
// of 0x10s matches many pixels.
std::string twoValueRows(const Shape& s, uint32_t seed = 3) {
  std::string raw;
  for (uint32_t y = 0; y < s.height; ++y) {
    // Filter 0 leaves the bytes as they are, so the decoded samples are exactly the two values;
    // another filter would spread them and the tRNS colour would seldom match.
    raw += '\0';
    for (size_t i = 0; i < s.rowBytes(); ++i) {
      seed = seed * 1103515245 + 12345;
      raw += char((seed >> 20) % 3 == 0 ? 0x20 : 0x10);
    }
  }
  return raw;
}

// The file with `before` (chunks) put between the header and the image data.
std::string withChunksBefore(const std::string& file, const Shape& s, const std::string& before) {
  // The cut is found by building the header again, so s must be the shape the file was made with.
  // For colour type 3 the new chunks land after PLTE.
  const size_t at = header(s).size();
  return file.substr(0, at) + before + file.substr(at);
}

std::string interlacedHeader(const Shape& s) {
  std::string file = header(s);
  // IHDR's interlace byte, and its CRC again.
  file[8 + 8 + 12] = 1;
  // The 17 bytes from offset 12 are the type and the 13 data bytes, which the CRC covers. The new
  // CRC replaces offsets 29 to 32, and whatever follows, such as PLTE, is kept from 33 on.
  const std::string body = file.substr(12, 17);
  return file.substr(0, 29) + bigEndian(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())))) +
         file.substr(33);
}

// A TIFF-form Exif block naming one orientation.
std::string exifOrientation(uint16_t orientation) {
  // The length is given because the literal contains zero bytes. The orientation fills two bytes
  // of a four-byte value field; the six zeros are the rest of that field and the offset that ends
  // the directory list.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18) + char(orientation >> 8) + char(orientation) +
         std::string(6, '\0');
}

TEST(PngDecoder, WholeFilesDecodeLikeStreamedOnes) {
  // All five colour types at 8 bits, the four without a palette at 16 bits, and a 4-bit grey whose
  // 13 pixels end in the middle of a byte.
  const Shape shapes[] = {
      {301, 203, 8, 2}, {37, 19, 8, 6}, {1, 1, 8, 2},   {64, 3, 8, 0},   {33, 17, 8, 4}, {33, 17, 16, 2},
      {7, 300, 16, 0},  {5, 5, 16, 6},  {9, 4, 16, 4},  {31, 7, 8, 3},   {13, 9, 4, 0},
  };
  const std::string text = chunk("tEXt", std::string("k\0v", 3)) + chunk("tIME", std::string(7, '\x01')) +
                           chunk("zTXt", std::string("k\0\0x\x9c\x03\0\0\0\0\x01", 11)) +
                           chunk("eXIf", exifOrientation(6));
  for (const Shape& s : shapes) {
    const std::string name = fmt::format("{}x{} depth {} type {}", s.width, s.height, s.depth, s.colorType);
    const std::string stream = zlibOf(filteredRows(s));
    // tRNS stores each sample in 16 bits whatever the depth. The sample 0x10 is thus 00 10 in an
    // 8-bit picture, while a 16-bit sample from twoValueRows has to match as 10 10.
    const std::string rgbKey = std::string("\0\x10\0\x10\0\x10", 6), grayKey = std::string("\0\x10", 2);
    const std::string wideKey = std::string("\x10\x10\x10\x10\x10\x10", 6), wideGray = std::string("\x10\x10", 2);
    const bool wide = s.depth == 16;
    const std::string trns = chunk("tRNS", s.colorType == 2 ? (wide ? wideKey : rgbKey) : (wide ? wideGray : grayKey));
    struct Variant {
      std::string label, bytes;
    };
    std::vector<Variant> variants = {
        {"plain", pngFile(s, stream)},
        {"one IDAT", pngFile(s, stream, "", stream.size())},
        {"chunks after the image data", pngFile(s, stream, text)},
        {"no IEND", pngFile(s, stream, text).substr(0, pngFile(s, stream, text).size() - 12)},
        {"turned by Exif", withChunksBefore(pngFile(s, stream, text), s, chunk("eXIf", exifOrientation(6)))},
        {"interlaced", interlacedHeader(s) + chunk("IDAT", zlibOf(interlacedRows(s))) + chunk("IEND", "")},
    };
    // PNG allows no tRNS beside a real alpha channel, and for a palette the chunk has another
    // form, so only grey and RGB get a colour key.
    if (s.colorType == 0 || s.colorType == 2) {
      const std::string keyed = pngFile(s, zlibOf(twoValueRows(s)));
      variants.push_back({"tRNS", withChunksBefore(keyed, s, trns)});
      variants.push_back({"tRNS interlaced", interlacedHeader(s) + trns +
                                                 chunk("IDAT", zlibOf(interlacedRows(s))) + chunk("IEND", "")});
    }
    for (const Variant& v : variants) {
      const std::string label = name + ", " + v.label;
      Expected<Image> whole = decodeBytes(v.bytes);
      Expected<Image> streamed = decodeStreamed(v.bytes);
      // Agreement on success is asserted first, because the comparisons below read both images.
      // Where both routes refuse a variant, the messages must match and there is no picture to
      // compare.
      ASSERT_EQ(bool(whole), bool(streamed)) << label;
      if (!streamed) {
        EXPECT_EQ(whole.error().text(), streamed.error().text()) << label;
        continue;
      }
      EXPECT_EQ(whole->model, streamed->model) << label;
      EXPECT_EQ(whole->depth, streamed->depth) << label;
      EXPECT_EQ(whole->width, streamed->width) << label;
      EXPECT_EQ(whole->height, streamed->height) << label;
      EXPECT_TRUE(whole->pixels == streamed->pixels) << label;
      EXPECT_EQ(whole->palette.size(), streamed->palette.size()) << label;
      // Behind a gate, the consumer sees the final shape at the start and the same pixels.
      Gated gated = decodeGated(v.bytes);
      ASSERT_TRUE(gated.status) << label;
      EXPECT_EQ(gated.model, streamed->model) << label;
      EXPECT_EQ(gated.width, streamed->width) << label;
      EXPECT_EQ(gated.height, streamed->height) << label;
      EXPECT_TRUE(gated.pixels == streamed->pixels) << label;
    }
  }
}

TEST(PngDecoder, BrokenFilesAreRefusedAsTheStreamingDecoderRefusesThem) {
  ScratchDir scratch;
  const Shape s{301, 203, 8, 2};
  const std::string raw = filteredRows(s);
  const std::string stream = zlibOf(raw);
  const std::string good = pngFile(s, stream);
  // Signature and IHDR take 33 bytes and the IDAT's length and type 8, so the data starts at 41. A
  // file cut to 40 bytes ends within that chunk's type.
  const size_t firstData = header(s).size() + 8;

  std::string badCrc = good;
  // The chunk's stored CRC is left as it was, so it no longer fits the data.
  badCrc[firstData + 100] ^= 0x55;
  std::string badDeflate = stream;
  // The zlib header takes two bytes; in the next one, bits 1 and 2 are the block type, and setting
  // both gives the reserved type 3. pngFile computes the CRC afterwards, so the chunk itself is
  // sound.
  badDeflate[2] |= 6;
  std::string badFilter = raw;
  // A row takes 903 bytes and its filter byte, so row 7 starts at 904 * 7 = 6328. The highest
  // filter type is 4.
  badFilter[(s.rowBytes() + 1) * 7] = 9;
  std::string splitByText = header(s) + chunk("IDAT", stream.substr(0, 1000)) + chunk("tEXt", std::string("k\0v", 3)) +
                            chunk("IDAT", stream.substr(1000)) + chunk("IEND", "");
  std::string badIHDRWithText = pngFile(s, stream, chunk("tEXt", std::string("k\0v", 3)));
  // Offset 29 is the first byte of the IHDR CRC; the fields of the header stay intact.
  badIHDRWithText[29] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // empty: converts like the sound file
  } cases[] = {
      {"cut in the image data", good.substr(0, firstData + 500), "png: end of stream"},
      {"cut after the header", good.substr(0, 40), "png: non-recoverable state"},
      {"a wrong IHDR CRC", good.substr(0, 29) + char(good[29] ^ 1) + good.substr(30), "png: non-recoverable state"},
      {"a wrong IHDR CRC, a text chunk after the data", badIHDRWithText, "png: non-recoverable state"},
      {"a wrong CRC", badCrc, "png: invalid chunk checksum"},
      {"a reserved deflate block type", pngFile(s, badDeflate), "png: IDAT stream error"},
      {"an unknown filter", pngFile(s, zlibOf(badFilter)), "png: invalid scanline filter"},
      {"too little data", pngFile(s, zlibOf(raw.substr(0, raw.size() - 500))), "png: IDAT stream too short"},
      {"an empty IDAT", header(s) + chunk("IDAT", "") + chunk("IEND", ""), "png: IDAT stream too short"},
      {"IDATs split by another chunk", splitByText, "png: IDAT stream too short"},
      {"no IEND", good.substr(0, good.size() - 12), ""},
      {"a wrong IEND CRC", good.substr(0, good.size() - 1) + char(good.back() ^ 1), ""},
      {"bytes after IEND", good + "junk", ""},
      {"more data than the image", pngFile(s, zlibOf(raw + std::string(1000, '\0'))), ""},
      {"a wrong Adler-32", pngFile(s, stream.substr(0, stream.size() - 1) + char(stream.back() ^ 1)), ""},
  };
  const std::string sound = scratch.write("sound.png", good);
  for (const char* target : {"jpg", "gif"}) {
    const std::string expected = scratch.file(fmt::format("sound.{}", target));
    ASSERT_TRUE(convertImage(conversionOf(sound, expected, target)));
    // The count starts again for each target, so the inputs are written over, while the outputs
    // differ by extension. Input and output of a case share a number, as n goes up only in the
    // second name.
    int n = 0;
    for (const Case& c : cases) {
      const std::string in = scratch.write(fmt::format("{}.png", n), c.bytes);
      const std::string out = scratch.file(fmt::format("{}.{}", n++, target));
      Status result = convertImage(conversionOf(in, out, target));
      if (*c.error) {
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text(), fmt::format("decoding image (png): {}", c.error)) << c.name << " " << target;
        EXPECT_FALSE(files::exists(out)) << c.name;
      } else {
        // The message is evaluated only when the assertion fails, so error() is not asked of a
        // successful result.
        ASSERT_TRUE(result) << c.name << ": " << result.error().text();
        EXPECT_TRUE(readFile(out) == readFile(expected)) << c.name << " " << target;
      }
    }
  }
}

}  // namespace
}  // namespace converter

// The BMP reader over the layouts it knows: files written by ffmpeg's BMP
// encoder in each of its pixel formats, and hand-made RLE, top-down and OS/2 files.
#include "converter/image/image_codecs.h"

#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

using testing_support::ScratchDir;

Expected<Image> decodeBytes(std::string bytes) {
  FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  Expected<Image> image = decodeBMP(f);
  std::fclose(f);
  return image;
}

std::string rgb(const Image& image) {
  std::string out;
  std::vector<uint8_t> row(size_t{image.width} * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    rowToRGBA8(image, y, row.data());
    for (uint32_t x = 0; x < image.width; ++x) out.append(reinterpret_cast<const char*>(&row[4 * x]), 3);
  }
  return out;
}

std::string ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  process::Result r = process::run({"/usr/bin/ffmpeg", all});
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

TEST(BmpReader, ReadsEveryLayoutFFmpegWritesAsFFmpegDoes) {
  ScratchDir scratch;
  std::string src = scratch.file("src.png");
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=37x21", "-frames:v", "1", src});
  // Where a channel has fewer than 8 bits ffmpeg widens it by shifting (and
  // for 5 bits repeating the top bits); we scale with rounding, which may
  // differ by 1, or up to 15 for ffmpeg's 4-bit channels.
  struct Case {
    const char* format;
    int tolerance;
  } cases[] = {{"bgra", 0}, {"pal8", 0}, {"rgb4_byte", 0}, {"monow", 0}, {"rgb565le", 1}, {"rgb555le", 1}, {"rgb444le", 15}};
  for (const Case& c : cases) {
    std::string bmp = scratch.file(std::string(c.format) + ".bmp");
    ffmpeg({"-i", src, "-pix_fmt", c.format, bmp});
    std::string theirs = ffmpeg({"-i", bmp, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    Expected<Image> ours = decodeBytes(testing_support::readFile(bmp));
    ASSERT_TRUE(ours) << c.format << ": " << ours.error().text();
    EXPECT_EQ(ours->width, 37u) << c.format;
    EXPECT_EQ(ours->height, 21u) << c.format;
    std::string mine = rgb(*ours);
    ASSERT_EQ(mine.size(), theirs.size()) << c.format;
    int worst = 0;
    for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(uint8_t(mine[i])) - int(uint8_t(theirs[i]))));
    EXPECT_LE(worst, c.tolerance) << c.format;
  }
}

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

// A file header and 40-byte info header, then `palette` (BGRX entries) and `data`.
std::string bmp(int32_t width, int32_t height, uint16_t bpp, uint32_t compression, const std::string& palette,
                const std::string& data) {
  std::string info = le32(40) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(bpp) +
                     le32(compression) + le32(uint32_t(data.size())) + le32(0) + le32(0) +
                     le32(uint32_t(palette.size() / 4)) + le32(0);
  uint32_t offset = 14 + 40 + uint32_t(palette.size());
  return "BM" + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset) + info + palette + data;
}

const std::string kFourColours = std::string("\0\0\xff\0" "\0\xff\0\0" "\xff\0\0\0" "\xff\xff\xff\0", 16);

TEST(BmpReader, Rle8WithRunsDeltasAndAbsoluteRuns) {
  // 6 x 3, bottom-up: row 0 (the last row shown) = 1 1 1 then delta to (5, 1);
  // row 1 from x 5 = 2; end of line; row 2 = absolute run 3 0 3 (padded) then end of bitmap.
  std::string data = std::string("\x03\x01" "\x00\x02\x02\x01" "\x01\x02" "\x00\x00" "\x00\x03\x03\x00\x03\x00" "\x00\x01", 18);
  Expected<Image> image = decodeBytes(bmp(6, 3, 8, 1, kFourColours, data));
  ASSERT_TRUE(image) << image.error().text();
  ASSERT_EQ(image->model, PixelModel::Palette);
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{3, 0, 3, 0, 0, 0,    // top row
                                                 0, 0, 0, 0, 0, 2,    // middle
                                                 1, 1, 1, 0, 0, 0}));  // bottom
}

TEST(BmpReader, Rle4AlternatesNibbles) {
  // 5 x 1: a run of 5 alternating 1 and 2, then end of bitmap.
  std::string data = std::string("\x05\x12" "\x00\x01", 4);
  Expected<Image> image = decodeBytes(bmp(5, 1, 4, 2, kFourColours, data));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{1, 2, 1, 2, 1}));
  // An absolute run of 3 nibbles (two bytes, already even).
  data = std::string("\x00\x03\x31\x20" "\x02\x33" "\x00\x01", 8);
  image = decodeBytes(bmp(5, 1, 4, 2, kFourColours, data));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{3, 1, 2, 3, 3}));
}

TEST(BmpReader, TopDownRowsAndOneBitPixels) {
  // 3 x 2, top-down (negative height), 1 bit per pixel, rows padded to 4 bytes.
  std::string data = std::string("\xa0\0\0\0" "\x40\0\0\0", 8);
  Expected<Image> image = decodeBytes(bmp(3, -2, 1, 0, kFourColours.substr(0, 8), data));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(rgb(*image).substr(0, 3), std::string("\0\xff\0", 3));
}

TEST(BmpReader, Os2CoreHeaderWithThreeBytePalette) {
  std::string info = le32(12) + le16(2) + le16(1) + le16(1) + le16(8);
  std::string palette = std::string("\x10\x20\x30" "\x40\x50\x60", 6);
  std::string data = std::string("\x01\x00\0\0", 4);
  uint32_t offset = 14 + 12 + 6;
  Expected<Image> image = decodeBytes("BM" + le32(offset + 4) + le32(0) + le32(offset) + info + palette + data);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(rgb(*image), "\x60\x50\x40\x30\x20\x10");
}

TEST(BmpReader, ThirtyTwoBitsWithAnAlphaMask) {
  // Version 5 header masks: R 0xff0000, G 0xff00, B 0xff, A 0xff000000.
  std::string info = le32(124) + le32(2) + le32(1) + le16(1) + le16(32) + le32(3) + le32(8) + le32(0) + le32(0) +
                     le32(0) + le32(0) + le32(0x00ff0000) + le32(0x0000ff00) + le32(0x000000ff) + le32(0xff000000);
  info.resize(124, '\0');
  std::string data = std::string("\x01\x02\x03\x80" "\x04\x05\x06\xff", 8);
  Expected<Image> image = decodeBytes("BM" + le32(14 + 124 + 8) + le32(0) + le32(14 + 124) + info + data);
  ASSERT_TRUE(image) << image.error().text();
  ASSERT_EQ(image->model, PixelModel::RGBA);
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{3, 2, 1, 0x80, 6, 5, 4, 0xff}));
}

}  // namespace
}  // namespace converter

// Headers that claim more than their files hold: each decoder refuses them
// before the raster exists, and the memory a batch plans for follows the
// claimed raster, not the file's size.
#include "converter/image/image.h"

#include "converter/converter.h"
#include "converter/image/image_codecs.h"
#include "testing/hostile.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace converter {
namespace {

using testing_support::ScratchDir;

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return be32(uint32_t(data.size())) + body + be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

std::string deflated(const std::string& raw) {
  uLongf length = compressBound(uLong(raw.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
  out.resize(length);
  return out;
}

// A PNG of `w` x `h` RGBA at 16 bits whose image data is `idat` (inflated).
std::string png(uint32_t w, uint32_t h, const std::string& idat) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x10\x06\0\0\0", 5)) +
         chunk("IDAT", deflated(idat)) + chunk("IEND", "");
}

// An uncompressed TIFF of 16384 x 16384 RGBA at 16 bits with one strip the file does not hold.
std::string tiff() {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, 16384}, {257, 4, 16384}, {258, 3, 16}, {259, 3, 1}, {262, 3, 2}, {273, 4, 8},
                 {277, 3, 4}, {278, 4, 16384}, {279, 4, 0x80000000u}};
  std::string ifd = le16(uint16_t(std::size(entries)));
  for (const Entry& e : entries) {
    ifd += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(uint16_t(e.value)) + le16(0) : le32(e.value));
  }
  return std::string("II*\0", 4) + le32(8) + ifd + le32(0);
}

// A PSD of 16384 x 16384 RGB at 16 bits, raw or PackBits, its data missing.
std::string psd(uint16_t compression) {
  return std::string("8BPS", 4) + be16(1) + std::string(6, '\0') + be16(3) + be32(16384) + be32(16384) + be16(16) +
         be16(3) + be32(0) + be32(0) + be32(0) + be16(compression) + std::string(10, '\0');
}

// The peak resident memory of this process so far, in MiB.
long peakMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

TEST(ImageClaims, HeadersClaimingMoreThanTheirFilesHoldFailFast) {
  const std::string tinyPng = png(16384, 16384, std::string(10, '\0'));
  const std::string ico = le16(0) + le16(1) + le16(1) + std::string(4, '\0') + le16(1) + le16(32) +
                          le32(uint32_t(tinyPng.size())) + le32(22) + tinyPng;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"claim.png", tinyPng, "decoding image (png): png: file too short for 16384 x 16384 pixels (68 bytes)"},
      {"claim.ico", ico, "decoding image (ico): png: file too short for 16384 x 16384 pixels (68 bytes)"},
      {"claim.tif", tiff(), "decoding image (tiff): tiff: file too short for 16384 x 16384 pixels (122 bytes)"},
      {"raw.psd", psd(0), "decoding image (psd): psd: unexpected end of file"},
      {"packed.psd", psd(1), "decoding image (psd): psd: unexpected end of file"},
  };
  ScratchDir dir;
  const long before = peakMiB();
  for (const Case& c : cases) {
    const std::string in = dir.write(c.name, c.bytes);
    testing_support::keepHostile(in, std::string("claim-") + c.name);
    const auto start = std::chrono::steady_clock::now();
    Status s = convertImage(conversionOf(in, in + ".bmp", "bmp"));
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    // Nothing near the 2 GiB the header claims was ever resident.
    EXPECT_LT(peakMiB() - before, 256) << c.name;
    EXPECT_EQ(converter::MemoryNeeded(in, int64_t(c.bytes.size())), int64_t(c.bytes.size())) << c.name;
  }
}

TEST(ImageClaims, RastersGrowAsTheirDataArrives) {
  // 8192 x 8192 at 16-bit RGBA claims 512 MiB; the file is long enough for
  // deflate's ratio (a big text chunk) but its image data ends after 100 rows.
  const uint32_t side = 8192;
  const std::string rows((size_t{side} * 8 + 1) * 100, '\0');
  const std::string file = std::string("\x89PNG\r\n\x1a\n", 8) +
                           chunk("IHDR", be32(side) + be32(side) + std::string("\x10\x06\0\0\0", 5)) +
                           chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(600000, 'x')) +
                           chunk("IDAT", deflated(rows)) + chunk("IEND", "");
  ScratchDir dir;
  const std::string png = dir.write("early.png", file);
  testing_support::keepHostile(png, "claim-early-end.png");
  const long before = peakMiB();
  Status s = convertImage(conversionOf(png, png + ".bmp", "bmp"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (png): png: IDAT stream too short");
  EXPECT_LT(peakMiB() - before, 128);
}

TEST(ImageClaims, BatchMemoryFollowsTheClaimedRaster) {
  ScratchDir dir;
  // 2048 x 2048 at 16-bit RGBA: 32 MiB of raster from a few kilobytes.
  const std::string zeros((2048 * 8 + 1) * size_t{2048}, '\0');
  const std::string in = dir.write("flat.png", png(2048, 2048, zeros));
  const int64_t size = int64_t(testing_support::readFile(in).size());
  ASSERT_LT(size, 100000);
  // Palette-free 16-bit RGBA: 8 bytes a pixel.
  EXPECT_EQ(converter::MemoryNeeded(in, size), int64_t{2048} * 2048 * 8);
  ASSERT_TRUE(convertImage(conversionOf(in, in + ".bmp", "bmp")));

  // Our own encoders' files claim what their decoders hold.
  Image rgb{PixelModel::RGB, 8, 300, 200, std::vector<uint8_t>(300 * 200 * 3, 90), {}, ""};
  struct Format {
    const char* name;
    Status (*encode)(const Image&, FILE*);
    int64_t bytes;
  } formats[] = {
      {"a.png", encodePNG, 300 * 200 * 4}, {"a.jpg", [](const Image& i, FILE* f) { return encodeJPEG(i, f, 90); }, 300 * 200 * 3},
      {"a.gif", encodeGIF, 300 * 200 * 4}, {"a.bmp", encodeBMP, 300 * 200 * 4},
      {"a.tif", encodeTIFF, 300 * 200 * 4}, {"a.webp", [](const Image& i, FILE* f) { return encodeWebP(i, f); }, 300 * 200 * 4},
      {"a.ico", encodeICO, 256 * 256 * 4},
  };
  for (const Format& f : formats) {
    const std::string path = dir.file(f.name);
    FILE* out = std::fopen(path.c_str(), "w+b");
    ASSERT_TRUE(f.encode(rgb, out)) << f.name;
    std::fclose(out);
    EXPECT_EQ(converter::MemoryNeeded(path, 1), f.bytes) << f.name;
  }
  // A drawing by its root element's size, or its viewBox, or 512 x 512.
  struct Drawing {
    const char* text;
    int64_t bytes;
  } drawings[] = {
      {"<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' width='16000' height='16000'/>", int64_t{16000} * 16000 * 12},
      {"<svg xmlns='http://www.w3.org/2000/svg' width=\"1in\" height='10mm'><rect/></svg>", 96 * 38 * 12},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 300,200' width='100%'/>", 300 * 200 * 12},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", 512 * 512 * 12},
  };
  for (const Drawing& d : drawings) {
    EXPECT_EQ(converter::MemoryNeeded(dir.write("d.svg", d.text), 1), d.bytes) << d.text;
  }
  // HEIF and AVIF by the size their container states.
  for (const char* name : {"a.heic", "a.avif"}) {
    Image photo{PixelModel::RGB, 8, 64, 48, std::vector<uint8_t>(64 * 48 * 3, 120), {}, ""};
    const std::string path = dir.file(name);
    if (std::string_view(name).ends_with(".avif")) {
      FILE* out = std::fopen(path.c_str(), "w+b");
      ASSERT_TRUE(encodeAVIF(photo, out));
      std::fclose(out);
    } else {
      // A container that states its size, as HEIC files do: ftyp, then an ispe box.
      const std::string ftyp = be32(16) + "ftypheic" + be32(0);
      dir.write(name, ftyp + be32(20) + "ispe" + be32(0) + be32(64) + be32(48));
    }
    EXPECT_EQ(converter::MemoryNeeded(path, 1), 64 * 48 * 12) << name;
  }
  // Outside the images, the file's size.
  EXPECT_EQ(converter::MemoryNeeded(dir.write("a.csv", "a,b\n"), 4), 4);
}

// A HEIF grid of 12 x 8 pixels whose grid box asks libheif for pictures of
// gigabytes (565 bytes, found by fuzzing): the child that decodes it is held
// to the size the file states, so it fails without taking the memory.
TEST(ImageClaims, AHeifGridIsDrawnWithinTheMemoryOfItsStatedSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the child has no address-space bound under AddressSanitizer";
#endif
  const std::string grid(
      "\x00\x00\x00\x1c\x66\x74\x79\x70\x68\x65\x69\x63\x00\x00\x00\x00\x6d\x69\x66\x31\x68\x65\x69\x63"
      "\x6d\x69\x02\x35\x00\x00\x01\xac\x6d\x65\x74\x61\x00\x00\x00\x00\x00\x00\x00\x21\x68\x64\x6c\x72"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x70\x69\x63\x74\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x0e\x70\x69\x74\x6d\x00\x00\x00\x00\x00\x02\x00\x00\x00\x10\x69\x64\x61\x74\x00"
      "\x00\x00\x00\x71\x72\x6f\x66\x00\x00\x00\x38\x69\x6c\x6f\x63\x01\x00\x00\x00\x44\x40\x00\x02\x00"
      "\x01\x00\x00\x00\x00\x00\x00\x01\xd0\x00\x01\x00\x00\x00\x00\x00\x00\x00\x65\x00\x02\x00\x01\x00"
      "\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x08\x00\x00\x00\x38\x69\x69\x6e\x66\x00"
      "\x00\x00\x00\x00\x02\x00\x00\x00\x15\x69\x6e\x66\x65\x02\x00\x00\x01\x00\x01\x00\x00\x68\x76\x63"
      "\x31\x00\x00\x00\x00\x15\x69\x6e\x66\x65\x02\x00\x00\x00\x00\x02\x00\x00\x67\x72\x69\x64\x00\x00"
      "\x00\x00\xd7\x69\x70\x72\x70\x00\x00\x00\xb5\x69\x70\x63\x6f\x00\x00\x00\x75\x68\x76\x63\x43\x01"
      "\x04\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1e\xf0\x00\xfc\xfd\xfa\xfa\x00\x00\x0f\x03\x20\x00"
      "\x01\x00\x17\x40\x01\x0c\x01\xff\xff\x04\x08\x00\x00\x03\x00\x9d\xb8\x00\x00\x03\x00\x00\x1e\xba"
      "\x02\x40\x21\x00\x01\x00\x2a\x42\x01\x01\x04\x08\x00\x00\x03\x00\x9d\xb8\x00\x00\x03\x00\x00\x1e"
      "\xa0\x20\x81\x04\xd9\x6e\xaa\xe9\xae\x6e\x04\x04\x0c\x08\x00\x00\x03\x00\x08\x00\x00\x03\x00\x08"
      "\x40\x22\x00\x01\x00\x06\x44\x01\xc1\x73\xc1\x89\x00\x00\x00\x14\x69\x73\x70\x65\x00\x00\x00\x00"
      "\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x14\x69\x73\x70\x65\x00\x00\x00\x00\x00\x00\x00\x0c"
      "\x00\x00\x00\x08\x00\x00\x00\x10\x70\x69\x78\x69\x00\x00\x00\x00\x03\x0a\x0a\x0a\x00\x00\x00\x1a"
      "\x69\x70\x6d\x61\x00\x00\x00\x00\x00\x00\x00\x02\x00\x01\x02\x81\x02\x00\x02\x02\x03\x84\x00\x00"
      "\x00\x1a\x69\x72\x65\x66\x00\x00\x00\x00\x00\x00\x00\x0e\x64\x69\x6d\x67\x00\x02\x00\x01\x00\x01"
      "\x00\x00\x00\x6d\x6d\x64\x61\x74\x00\x00\x00\x61\x28\x01\xaf\x52\x1b\xa4\x45\x80\xf9\xf1\x5e\x4d"
      "\xfa\xe7\x72\x2e\x3d\x74\x29\xbc\x9f\x42\x03\x0c\x3a\x86\x08\x47\x83\xe6\x5a\x83\xf8\xee\xef\xd2"
      "\x70\x2d\x1b\x98\x45\x1b\x5f\x84\xce\x2f\xb1\x11\xf5\x54\xf2\x53\x15\x17\xee\xf8\x4d\x65\x6d\x54"
      "\x6f\x74\x61\x6c\xf3\x7f\x40\x2e\x62\xff\xf5\xa1\xaa\xfd\xf0\xf3\xbf\x2b\x30\x8b\x59\x82\x24\x71"
      "\x74\xb6\x81\xb5\xf4\xdb\xbd\xad\x64\x41\x57\x54\xc0",
      565);
  ScratchDir dir;
  testing_support::keepHostile(dir.write("grid.heic", grid), "heif-grid-gigabytes.heic");
  FILE* in = std::fopen(dir.file("grid.heic").c_str(), "rb");
  ASSERT_TRUE(in);
  Expected<Image> image = decodeHEIF(in);
  std::fclose(in);
  EXPECT_FALSE(image);
  struct rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1L << 20) << "KiB at the peak of the decoding child";
}

}  // namespace
}  // namespace converter

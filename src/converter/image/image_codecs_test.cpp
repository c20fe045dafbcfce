// The in-process encoders and decoders, checked against ffmpeg's own
// decoders and against each other.
#include "converter/image/image_codecs.h"

#include "converter/image/image.h"
#include "converter/image/image_palette.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <set>

namespace converter {
namespace {

using testing_support::ScratchDir;

// A small picture with every sample different enough to catch swapped channels or rows.
Image gradient(uint32_t w, uint32_t h, PixelModel model, int depth = 8) {
  Image image;
  image.model = model;
  image.depth = depth;
  image.width = w;
  image.height = h;
  const size_t ch = image.channels();
  image.pixels.resize(image.rowBytes() * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (size_t k = 0; k < ch; ++k) {
        // The odd multipliers make neighbouring samples differ: pixel (1, 0) of an RGB image gets
        // 37, 90 and 143, and pixel (0, 1) starts with 101.
        uint32_t v = (x * 37 + y * 101 + uint32_t(k) * 53) % 256;
        // Indices must stay below 7, the number of palette entries set further down; 101 becomes
        // 3, for example.
        if (model == PixelModel::Palette) v %= 7;
        // Alpha is 0 on every third diagonal and 200 elsewhere, so at 8 bits the image is never
        // opaque and an encoder has no reason to drop the channel.
        if ((model == PixelModel::RGBA || model == PixelModel::GrayAlpha) && k == ch - 1) v = (x + y) % 3 == 0 ? 0 : 200;
        size_t i = (size_t{y} * w + x) * ch + k;
        if (depth == 16) {
          // 257 * v repeats the byte in both halves of the sample; adding x makes the halves
          // differ, so swapped or dropped low bytes show up. The sum may wrap past 65535, which
          // does no harm here.
          uint16_t wide = static_cast<uint16_t>(v * 257 + x);
          // The raster is a vector of bytes, so a 16-bit sample is copied in, in the machine's own
          // byte order.
          std::memcpy(&image.pixels[2 * i], &wide, 2);
        } else {
          image.pixels[i] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  if (model == PixelModel::Palette) {
    image.palette = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 99, 199, 255},
                     {250, 250, 250, 255}, {0, 0, 0, 255}, {128, 64, 32, 255}};
  }
  return image;
}

using Encoder = std::function<Status(const Image&, FILE*)>;

std::string encodeTo(const ScratchDir& scratch, const std::string& name, const Image& image, const Encoder& encode) {
  std::string path = scratch.file(name);
  // The stream is open for reading as well as writing because encodeTIFF needs both.
  FILE* f = std::fopen(path.c_str(), "w+b");
  EXPECT_TRUE(f);
  Status s = encode(image, f);
  EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().text());
  // Closing flushes the stream; before that, ffmpeg or decodeFile could open the path and find a
  // truncated file.
  std::fclose(f);
  return path;
}

Expected<Image> decodeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("cannot open " + path);
  std::string format;
  // decodeImage gets only the stream, so the format has to come from the content and the extension
  // in the path plays no part.
  Expected<Image> image = decodeImage(f, &format);
  std::fclose(f);
  return image;
}

// The raster as ffmpeg's own decoder sees it.
std::string ffmpegRaw(const std::string& path, const std::string& pixelFormat) {
  // Raw video has no header, so the output is nothing but samples, top row first: a 37 x 23
  // picture in rgb24 gives 37 * 23 * 3 = 2553 bytes. The final "-" sends them to standard output,
  // which is returned in r.output.
  process::Result r = process::run(
      {"/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"}});
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

std::string rgba8(const Image& image) {
  std::string out(size_t{image.width} * image.height * 4, '\0');
  // Each row lands at its own offset without padding; at a width of 37, row 2 starts at byte 296.
  for (uint32_t y = 0; y < image.height; ++y) rowToRGBA8(image, y, reinterpret_cast<uint8_t*>(&out[size_t{y} * image.width * 4]));
  return out;
}

std::string rgb8(const Image& image) {
  std::string all = rgba8(image), out;
  // Alpha is dropped, not blended, so the colour of a transparent pixel is compared as it is
  // stored.
  for (size_t i = 0; i < all.size(); i += 4) out.append(all, i, 3);
  return out;
}

// Compares two byte strings, reporting only the first difference.
::testing::AssertionResult sameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // When one string is a prefix of the other, the scan stops at the shorter one's end and that
  // length is reported as the position.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << i;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return sameBytes(std::string(a.begin(), a.end()), std::string(b.begin(), b.end()));
}

// The mean absolute difference of two equally long byte strings.
double meanDifference(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  double total = 0;
  // The bytes go through uint8_t because char may be signed: 0x80 against 0x7f would otherwise
  // count as 255 instead of 1. Strings of unequal length fail the check above and are then
  // compared over their common part.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) total += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return a.empty() ? 0 : total / a.size();
}

// All four share the type Encoder, so the tables below can hold them side by side; in the braced
// lists of the next test the first pair fixes the element type and the others convert to it.
const Encoder png = encodePNG, bmp = encodeBMP, tiff = encodeTIFF, gif = encodeGIF;

TEST(ImageCodecs, LosslessEncodersAreReadAlikeByFFmpeg) {
  ScratchDir scratch;
  // A width of 37 makes 111 bytes of RGB per row, which is no multiple of 4, so BMP's row padding
  // is exercised as well.
  Image rgb = gradient(37, 23, PixelModel::RGB);
  for (auto [name, enc] : {std::pair{"a.png", png}, {"a.bmp", bmp}, {"a.tiff", tiff}}) {
    EXPECT_TRUE(sameBytes(ffmpegRaw(encodeTo(scratch, name, rgb, enc), "rgb24"), rgb8(rgb))) << name;
  }
  Image rgba = gradient(37, 23, PixelModel::RGBA);
  for (auto [name, enc] : {std::pair{"b.png", png}, {"b.bmp", bmp}, {"b.tiff", tiff}}) {
    // Compared with alpha and with the colours beneath it, so an encoder that cleared the colour
    // of fully transparent pixels would fail here.
    EXPECT_TRUE(sameBytes(ffmpegRaw(encodeTo(scratch, name, rgba, enc), "rgba"), rgba8(rgba))) << name;
  }
  Image pal = gradient(37, 23, PixelModel::Palette);
  // GIF joins only for the paletted image, which it can store exactly; an RGB picture would be
  // dithered to another palette.
  for (auto [name, enc] : {std::pair{"c.png", png}, {"c.bmp", bmp}, {"c.tiff", tiff}, {"c.gif", gif}}) {
    EXPECT_TRUE(sameBytes(ffmpegRaw(encodeTo(scratch, name, pal, enc), "rgb24"), rgb8(pal))) << name;
  }
  Image gray16 = gradient(37, 23, PixelModel::Gray, 16);
  for (auto [name, enc] : {std::pair{"d.png", png}, {"d.tiff", tiff}}) {
    // For 16 bits the raster's own bytes are the reference, since rgba8 would narrow the samples
    // to 8 bits. They match gray16le and rgb48le on a little-endian machine.
    std::string want(reinterpret_cast<const char*>(gray16.pixels.data()), gray16.pixels.size());
    EXPECT_TRUE(sameBytes(ffmpegRaw(encodeTo(scratch, name, gray16, enc), "gray16le"), want)) << name;
  }
  Image rgb16 = gradient(37, 23, PixelModel::RGB, 16);
  std::string want(reinterpret_cast<const char*>(rgb16.pixels.data()), rgb16.pixels.size());
  EXPECT_TRUE(sameBytes(ffmpegRaw(encodeTo(scratch, "e.png", rgb16, png), "rgb48le"), want));
}

TEST(ImageCodecs, JpegAtQuality92IsClose) {
  ScratchDir scratch;
  Image rgb = gradient(64, 48, PixelModel::RGB);
  // A smooth picture, which JPEG keeps close.
  for (uint32_t y = 0; y < rgb.height; ++y) {
    for (uint32_t x = 0; x < rgb.width; ++x) {
      uint8_t* p = rgb.row(y) + 3 * x;
      // The largest values are 63 * 4 = 252 and 47 * 5 = 235, so neither ramp wraps; a jump from
      // 255 to 0 would be a hard edge that JPEG blurs.
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = 128;
    }
  }
  // The lambda fixes the quality, because an Encoder takes just an image and a stream.
  std::string path = encodeTo(scratch, "a.jpg", rgb, [](const Image& i, FILE* f) { return encodeJPEG(i, f, 92); });
  std::string theirs = ffmpegRaw(path, "rgb24");
  // The mean may be off by less than 2 levels of 255. The file is judged by ffmpeg first and by
  // our own decoder afterwards, so a fault shared by our encoder and decoder cannot hide.
  EXPECT_LT(meanDifference(theirs, rgb8(rgb)), 2.0);
  Expected<Image> back = decodeFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->format, "jpeg");
  EXPECT_EQ(back->model, PixelModel::RGB);
  EXPECT_LT(meanDifference(rgb8(*back), rgb8(rgb)), 2.0);
}

TEST(ImageCodecs, OurDecodersReadOurEncodersExactly) {
  ScratchDir scratch;
  struct Case {
    PixelModel model;
    int depth;
    const char* name;
    Encoder enc;
    // The model expected after decoding. It equals the source's model in these cases, because the
    // alpha made by gradient is not opaque and therefore has to be kept.
    PixelModel expect;
  } cases[] = {
      {PixelModel::RGB, 8, "a.png", png, PixelModel::RGB},
      {PixelModel::RGBA, 8, "b.png", png, PixelModel::RGBA},
      {PixelModel::GrayAlpha, 8, "c.png", png, PixelModel::GrayAlpha},
      {PixelModel::Gray, 16, "d.png", png, PixelModel::Gray},
      {PixelModel::RGBA, 16, "e.png", png, PixelModel::RGBA},
      {PixelModel::Palette, 8, "f.png", png, PixelModel::Palette},
      {PixelModel::RGB, 8, "a.tif", tiff, PixelModel::RGB},
      {PixelModel::RGBA, 8, "b.tif", tiff, PixelModel::RGBA},
      {PixelModel::Gray, 16, "c.tif", tiff, PixelModel::Gray},
      {PixelModel::RGB, 16, "d.tif", tiff, PixelModel::RGB},
      {PixelModel::Palette, 8, "e.tif", tiff, PixelModel::Palette},
      {PixelModel::GrayAlpha, 8, "f.tif", tiff, PixelModel::GrayAlpha},
      {PixelModel::RGB, 8, "a.bmp", bmp, PixelModel::RGB},
      {PixelModel::RGBA, 8, "b.bmp", bmp, PixelModel::RGBA},
      {PixelModel::Palette, 8, "c.bmp", bmp, PixelModel::Palette},
      {PixelModel::Palette, 8, "a.gif", gif, PixelModel::Palette},
  };
  for (const Case& c : cases) {
    Image src = gradient(29, 17, c.model, c.depth);
    Expected<Image> back = decodeFile(encodeTo(scratch, c.name, src, c.enc));
    ASSERT_TRUE(back) << c.name << ": " << back.error().text();
    EXPECT_EQ(back->model, c.expect) << c.name;
    EXPECT_EQ(back->depth, c.depth) << c.name;
    // Paletted images are compared by the colours they show, so a codec may pad or reorder its
    // palette; the others must return the very same samples.
    if (c.model == PixelModel::Palette) {
      EXPECT_TRUE(sameBytes(rgba8(*back), rgba8(src))) << c.name;
    } else {
      EXPECT_TRUE(sameBytes(back->pixels, src.pixels)) << c.name;
    }
  }
}

// The signature takes 8 bytes, the length and name of IHDR another 8, and width and height 8 more.
// That puts the bit depth at byte 24 and the colour type at byte 25.
uint8_t pngColourType(const std::string& path) { return static_cast<uint8_t>(testing_support::readFile(path)[25]); }
uint8_t pngBitDepth(const std::string& path) { return static_cast<uint8_t>(testing_support::readFile(path)[24]); }

TEST(ImageCodecs, PngColourTypeFollowsTheImage) {
  ScratchDir scratch;
  Image opaque = gradient(8, 8, PixelModel::RGBA);
  // Full alpha everywhere lets encodePNG leave the channel out, so type 2 is expected in place of
  // 6, and for the grey image below 0 in place of 4.
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  Image opaqueGray = gradient(8, 8, PixelModel::GrayAlpha);
  for (size_t i = 1; i < opaqueGray.pixels.size(); i += 2) opaqueGray.pixels[i] = 255;
  struct Case {
    Image image;
    uint8_t type;
    uint8_t depth;
  } cases[] = {
      {gradient(8, 8, PixelModel::Gray), 0, 8},         {gradient(8, 8, PixelModel::RGB), 2, 8},
      {gradient(8, 8, PixelModel::Palette), 3, 8},      {gradient(8, 8, PixelModel::GrayAlpha), 4, 8},
      {gradient(8, 8, PixelModel::RGBA), 6, 8},         {opaque, 2, 8},
      {opaqueGray, 0, 8},                               {gradient(8, 8, PixelModel::RGB, 16), 2, 16},
      {gradient(8, 8, PixelModel::RGBA, 16), 6, 16},
  };
  // Files are named by their position in the table. The check after the loop relies on it: 5.png
  // is the sixth case, `opaque`, so inserting a case before it means changing that name.
  int n = 0;
  for (const Case& c : cases) {
    std::string path = encodeTo(scratch, fmt::format("{}.png", n++), c.image, png);
    EXPECT_EQ(pngColourType(path), c.type) << path;
    EXPECT_EQ(pngBitDepth(path), c.depth) << path;
  }
  // An opaque image written without its alpha still reads back the same colours.
  Expected<Image> back = decodeFile(scratch.file("5.png"));
  ASSERT_TRUE(back);
  // The file has no alpha channel, so this compares after rgba8 has filled in 255, the value the
  // source holds.
  EXPECT_TRUE(sameBytes(rgba8(*back), rgba8(opaque)));
}

// The concatenated IDAT data of a PNG file, inflated by zlib, which checks the
// stream's Adler-32; empty when the stream is invalid.
std::string inflatedIdat(const std::string& png) {
  std::string idat;
  // Starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte name, the
  // data and a 4-byte CRC, hence 12 bytes besides the data and the step of 12 + n.
  for (size_t i = 8; i + 12 <= png.size();) {
    const uint32_t n = uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
                       uint32_t(uint8_t(png[i + 2])) << 8 | uint8_t(png[i + 3]);
    // One zlib stream may be cut anywhere between IDAT chunks, so the pieces are joined before
    // inflating.
    if (png.compare(i + 4, 4, "IDAT") == 0) idat += png.substr(i + 8, n);
    i += 12 + size_t{n};
  }
  z_stream z{};
  inflateInit(&z);
  std::string out, buffer(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(idat.data());
  z.avail_in = uInt(idat.size());
  int rc = Z_OK;
  // Each round offers an empty 1 MiB buffer and keeps what was filled, while zlib advances the
  // input itself. Z_STREAM_END ends the loop after a good checksum; a truncated stream ends it
  // with Z_BUF_ERROR and a damaged one with Z_DATA_ERROR, and both return an empty string.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = uInt(buffer.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// Pictures of four megapixels and more are deflated in pieces on several
// threads: the stream must still be one valid zlib stream, and the pixels,
// colour type and depth those of the image, for drawn and photographic content.
TEST(ImageCodecs, LargePngsAreWrittenInPiecesExactly) {
  ScratchDir scratch;
  // 2048 * 2048 is 4194304 pixels, enough for the path that deflates in pieces.
  Image noisy = gradient(2048, 2048, PixelModel::RGB);
  uint32_t seed = 7;
  for (uint8_t& v : noisy.pixels) {
    // A linear congruential generator with a fixed seed, so that each run tests the same picture.
    // The top byte is used because the low bits of such a generator repeat quickly; it adds 0 to 8
    // to every sample.
    seed = seed * 1103515245 + 12345;
    v = uint8_t(v + (seed >> 24) % 9);
  }
  Image opaque = gradient(2048, 2048, PixelModel::RGBA);
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  struct Case {
    const char* name;
    Image image;
    uint8_t type;
  } cases[] = {
      {"rgb.png", gradient(2048, 2048, PixelModel::RGB), 2},  {"noisy.png", noisy, 2},
      {"rgba.png", gradient(2048, 2048, PixelModel::RGBA), 6}, {"opaque.png", opaque, 2},
      {"gray16.png", gradient(2048, 2049, PixelModel::Gray, 16), 0},
      {"ga.png", gradient(2049, 2048, PixelModel::GrayAlpha), 4},
  };
  for (const Case& c : cases) {
    std::string path = encodeTo(scratch, c.name, c.image, png);
    const std::string file = testing_support::readFile(path);
    EXPECT_EQ(pngColourType(path), c.type) << c.name;
    EXPECT_EQ(pngBitDepth(path), c.image.depth) << c.name;
    const std::string raw = inflatedIdat(file);
    const size_t channels = c.type == 2 ? 3 : c.type == 6 ? 4 : c.type == 4 ? 2 : 1;
    // Each row is preceded by one filter byte: rgb.png must inflate to 2048 * (1 + 2048 * 3) =
    // 12584960 bytes. An invalid stream comes back empty and fails here too.
    EXPECT_EQ(raw.size(), size_t{c.image.height} * (1 + c.image.width * channels * size_t(c.image.depth / 8))) << c.name;
    Expected<Image> back = decodeFile(path);
    ASSERT_TRUE(back) << c.name << ": " << back.error().text();
    // The opaque image was written as RGB, so its decoded raster has three bytes per pixel against
    // four in the source and only the RGBA view can be compared.
    if (c.type == 2 && c.image.model == PixelModel::RGBA) {
      EXPECT_TRUE(sameBytes(rgba8(*back), rgba8(c.image))) << c.name;
    } else {
      EXPECT_TRUE(sameBytes(back->pixels, c.image.pixels)) << c.name;
    }
  }
  EXPECT_TRUE(sameBytes(ffmpegRaw(scratch.file("noisy.png"), "rgb24"), rgb8(noisy)));
}

TEST(ImageCodecs, GifOfAPhotographUsesThePlan9PaletteWithDithering) {
  ScratchDir scratch;
  Image photo = gradient(64, 64, PixelModel::RGB);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = photo.row(y) + 3 * x;
      // The ramps end at 209, 166 and 186, so none wraps and the picture is smooth like a
      // photograph.
      p[0] = uint8_t(x * 3 + 20), p[1] = uint8_t(y * 2 + 40), p[2] = uint8_t((x + y) + 60);
    }
  }
  std::string path = encodeTo(scratch, "photo.gif", photo, gif);
  Expected<Image> back = decodeFile(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->model, PixelModel::Palette);
  ASSERT_EQ(back->palette.size(), 256u);
  std::set<uint8_t> used(back->pixels.begin(), back->pixels.end());
  // More than 20 different indices show that the gradient was spread over the palette and did not
  // collapse to a few flat colours.
  EXPECT_GT(used.size(), 20u);
  Image expected = ditherToPlan9(photo);
  // Indices are compared directly here, unlike in the round trip above: the file has to keep the
  // order of the Plan 9 palette as well as the dithering pattern.
  EXPECT_TRUE(sameBytes(back->pixels, expected.pixels));
  EXPECT_TRUE(sameBytes(rgba8(*back), rgba8(expected)));
}

// Writes a GIF of two full frames (index 0 everywhere, then index 1) with giflib itself.
void writeTwoFrameGif(const std::string& path) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  // A fatal assertion returns from this helper alone, which is why it returns void; the calling
  // test carries on and then fails to open the file.
  ASSERT_TRUE(g);
  GifColorType colours[2] = {{200, 10, 10}, {10, 10, 200}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // The version has to be set before the screen descriptor, since that call writes the file's
  // header.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, 6, 4, 1, 0, map);
  std::vector<GifPixelType> line(6);
  for (GifPixelType index : {0, 1}) {
    std::fill(line.begin(), line.end(), index);
    // With no colour map of its own, a frame uses the global one given to the screen descriptor.
    EGifPutImageDesc(g, 0, 0, 6, 4, false, nullptr);
    for (int y = 0; y < 4; ++y) EGifPutLine(g, line.data(), 6);
  }
  EGifCloseFile(g, &err);
  // The map still belongs to this function after the file is closed, so it is released here.
  GifFreeMapObject(map);
}

TEST(ImageCodecs, AnimatedGifGivesItsFirstFrame) {
  ScratchDir scratch;
  std::string path = scratch.file("anim.gif");
  writeTwoFrameGif(path);
  Expected<Image> image = decodeFile(path);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(image->width, 6u);
  EXPECT_EQ(image->height, 4u);
  // 24 is 6 * 4 pixels. The second frame would give all ones, so zeros prove that the first was
  // taken.
  EXPECT_EQ(image->pixels, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(image->palette[0].r, 200);
}

TEST(ImageCodecs, RecognitionByContent) {
  struct Case {
    // Heads with zero bytes are built with an explicit length, as a plain literal would end at the
    // first zero. Where "\x18" is followed by "ftyp" the literal is split, because the escape
    // would otherwise swallow the f as another hex digit.
    std::string head;
    const char* format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\nxxxx", "png"},
      {"\xff\xd8\xff\xe0", "jpeg"},
      {"GIF89a...", "gif"},
      {"GIF87a...", "gif"},
      {std::string("BMxxxx\0\0\0\0xx", 12), "bmp"},
      {std::string("BMxxxx\0\1\0\0xx", 12), ""},
      {std::string("II*\0", 4), "tiff"},
      {std::string("MM\0*", 4), "tiff"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WEBPVP8X", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WEBPXXXX", 16), ""},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
      {std::string("\0\0\0\x18" "ftypheic", 12), "heif"},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1heic", 24), "heif"},
      {std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf", 28), "avif"},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24), "avif"},
      {std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24), ""},
      {std::string("8BPS\0\1\0\0", 8), "psd"},
      {std::string("8BPS\0\2\0\0", 8), ""},
      {std::string("\0\0\1\0\1\0\x20\x20\0\0\1\0\x20\0\0\0\0\0\0\0\0\0", 22), "ico"},
      {std::string("\0\0\2\0\1\0\x20\x20\0\0\1\0\x20\0\0\0\0\0\0\0\0\0", 22), "cur"},
      {std::string("\0\0\1\0\0\0\x20\x20\0\0\1\0\x20\0\0\0\0\0\0\0\0\0", 22), ""},
      {"<svg xmlns='http://www.w3.org/2000/svg'>", "svg"},
      {"\xef\xbb\xbf\n<?xml version='1.0'?>\n<!-- a drawing -->\n<svg>", "svg"},
      {"<!DOCTYPE svg [<!ENTITY a 'x>'>]><svg>", "svg"},
      {"<html><body><svg>", ""},
      {"<svgx>", ""},
      {"svg <svg", ""},
      {"", ""},
  };
  // The entries with an empty format are near misses: a BMP with a nonzero reserved byte, a RIFF
  // file that is not WebP, an icon with no entries, or an svg element that is not the root.
  for (const Case& c : cases) EXPECT_EQ(recognizeImageFormat(c.head), c.format) << c.head;
}

}  // namespace
}  // namespace converter

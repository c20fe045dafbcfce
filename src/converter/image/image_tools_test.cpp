// Images made by Debian's tools (ImageMagick, heif-enc, avifenc) and by
// libheif, converted and checked by our decoders and by ImageMagick's: every
// offered pair, orientation, transparency, CMYK, and hostile sizes.
#include "converter/image/image.h"

#include "base/files.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_format.h"
#include "converter/image/image_palette.h"
#include "process/process.h"
#include "testing/scratch.h"
#include "testing/temporaries.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace converter {
namespace {

using testing_support::hasTemporaries;
using testing_support::readFile;
using testing_support::ScratchDir;

// Eight bits a channel, four bytes a pixel in the order red, green, blue, alpha, rows from the top
// with no padding between them: pixel (x, y) starts at (y * width + x) * 4. The zero sizes and
// empty raster stand for a picture that could not be had, and the comparisons below fail on it.
struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Reads a file in two tries: decodeImage first, then tryDecodeImage, which is also given the path.
// If both fail, the error returned is the second one's. The format that decodeImage reports is not
// used.
Expected<Pixels> ours(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("missing " + path);
  std::string format;
  Expected<Image> image = decodeImage(f, &format);
  if (!image) {
    // The first try has moved the file position, so the second must start again from the
    // beginning.
    std::fseek(f, 0, SEEK_SET);
    image = tryDecodeImage(f, path);
  }
  std::fclose(f);
  if (!image) return std::move(image).error();
  return Pixels{image->width, image->height, toRGBA8(*image)};
}

// A failed program marks the test as failed but does not stop it, because gtest's ASSERT macros
// cannot be used in a function that returns a value. The caller goes on with whatever output there
// was, and the program's own words are in the failure message.
std::string run(const std::string& program, std::vector<std::string> args) {
  process::Result r = process::run({program, std::move(args)});
  EXPECT_TRUE(r.status) << program << ": " << r.output;
  return r.output;
}

// The first picture of a file as ImageMagick reads it.
Pixels magick(const std::string& path) {
  // The raster goes beside the picture under a longer name, so reading the same file twice simply
  // writes it again.
  const std::string raw = path + ".rgba";
  // RGBA: writes bare samples with no header, so the size has to be asked for separately below.
  // The [0] picks the first frame, page or icon entry; without it the samples of several pictures
  // would be joined in one file.
  run("/usr/bin/convert", {path + "[0]", "-depth", "8", "RGBA:" + raw});
  std::string size = run("/usr/bin/identify", {"-format", "%w %h", path + "[0]"});
  Pixels p;
  // If identify printed nothing usable the sizes stay 0, and psnr then answers -1 instead of
  // comparing.
  std::sscanf(size.c_str(), "%u %u", &p.width, &p.height);
  std::string bytes = readFile(raw);
  p.rgba.assign(bytes.begin(), bytes.end());
  return p;
}

// Over premultiplied red, green, blue and alpha.
double psnr(const Pixels& a, const Pixels& b) {
  // Pictures that cannot be compared give -1, which is under every threshold used here, so a wrong
  // size or an empty raster fails the test without reading past the end.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int k = 0; k < 4; ++k) {
      // Weighting by alpha leaves out colour nobody can see: a red of 200 under alpha 0 counts as
      // 0, and under alpha 128 as about 100. Alpha itself is compared as it stands.
      const double x = k == 3 ? a.rgba[i + 3] : a.rgba[i + k] * a.rgba[i + 3] / 255.0;
      const double y = k == 3 ? b.rgba[i + 3] : b.rgba[i + k] * b.rgba[i + 3] / 255.0;
      sum += (x - y) * (x - y);
    }
  }
  const double mse = sum / double(a.rgba.size());
  // Equal pictures would divide by zero, so they get 99. In an opaque 96 x 64 picture a single
  // channel off by one already gives only about 92, so a threshold of 99 in these tests asks for
  // equality.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Shows that a GIF was dithered to the fixed palette: a fully transparent pixel passes whatever
// its colour, a half-transparent one fails, and an opaque one must be exactly one of the palette's
// colours.
bool onlyPlan9OrTransparent(const Pixels& p) {
  std::set<uint32_t> plan9;
  // Each colour is packed as 0xRRGGBB so that one set lookup per pixel is enough. The casts come
  // before the shifts to keep the arithmetic unsigned.
  for (const PaletteColor& c : plan9Palette()) plan9.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    if (p.rgba[i + 3] == 0) continue;
    if (p.rgba[i + 3] != 255 || !plan9.count(uint32_t(p.rgba[i]) << 16 | uint32_t(p.rgba[i + 1]) << 8 | p.rgba[i + 2])) {
      return false;
    }
  }
  return true;
}

// The rectangle covers the whole 96 x 64 canvas, so the drawing is opaque and loses nothing in a
// target without alpha such as JPEG. It has no text, so the result does not depend on the fonts
// installed.
const char kDrawing[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='64'><defs><linearGradient id='g'>"
    "<stop offset='0' stop-color='#c03020'/><stop offset='1' stop-color='#2040d0'/></linearGradient></defs>"
    "<rect width='96' height='64' fill='url(#g)'/><circle cx='48' cy='32' r='20' fill='#f0e060'/></svg>";

// Makes one input per extension, then for each pair converts it and reads the result twice, with
// our decoder and with ImageMagick, so that an encoder and decoder sharing the same mistake do not
// pass. What is asked depends on the target: equality for the lossless ones, a PSNR for the lossy
// ones, palette membership for GIF, and a fitted reference for ICO.
TEST(ImagePairs, EveryOfferedPairConvertsAndReadsBack) {
  ScratchDir scratch;
  const std::string source = scratch.file("source.png");
  // The fixed seed asks for the same picture on each run. The blur removes the fine noise that
  // lossy codecs reproduce badly, which is what makes the PSNR thresholds below reachable.
  run("/usr/bin/convert", {"-size", "96x64", "-seed", "5", "plasma:fractal", "-blur", "0x2", "-depth", "8", "-strip", source});
  std::map<std::string, std::string> inputs;
  for (const char* ext : {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "tif", "webp", "psd", "ico"}) {
    inputs[ext] = scratch.file(std::string("in.") + ext);
    run("/usr/bin/convert", {source, "-strip", inputs[ext]});
  }
  for (const char* ext : {"heic", "heif"}) {
    inputs[ext] = scratch.file(std::string("in.") + ext);
    run("/usr/bin/heif-enc", {"-q", "90", source, "-o", inputs[ext]});
  }
  inputs["avif"] = scratch.file("in.avif");
  run("/usr/bin/avifenc", {source, inputs["avif"]});
  inputs["svg"] = scratch.write("in.svg", kDrawing);

  // The pairs the catalogue offers.
  const std::map<std::string, std::vector<std::string>> pairs = {
      {"png", {"jpg", "webp", "gif", "bmp", "avif", "tiff", "ico"}},
      {"jpg", {"png", "webp", "gif", "bmp", "avif", "tiff", "ico"}},
      {"jpeg", {"png", "webp", "gif", "bmp", "avif", "tiff", "ico"}},
      {"webp", {"png", "jpg", "gif", "bmp", "avif", "tiff", "ico"}},
      {"gif", {"png", "jpg", "webp", "bmp", "avif", "tiff"}},
      {"bmp", {"png", "jpg", "webp", "gif", "avif", "tiff"}},
      {"tiff", {"png", "jpg", "webp", "gif", "bmp", "avif"}},
      {"tif", {"png", "jpg", "webp", "gif", "bmp", "avif"}},
      {"avif", {"png", "jpg", "webp", "gif", "bmp", "tiff"}},
      {"svg", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff"}},
      {"ico", {"png", "jpg", "webp", "gif", "bmp"}},
      {"heic", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff"}},
      {"heif", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff"}},
      {"psd", {"png", "jpg", "webp", "gif", "bmp", "avif", "tiff", "ico"}},
  };
  size_t converted = 0;
  for (const auto& [ext, targets] : pairs) {
    const std::string& in = inputs.at(ext);
    // This reading, not source.png, is the yardstick for every target, so what was lost in making
    // the input (JPEG, GIF and so on) is not held against the conversion.
    Expected<Pixels> original = ours(in);
    ASSERT_TRUE(original) << ext << ": " << original.error().text();
    // Our reading of the input agrees with ImageMagick's.
    EXPECT_GE(psnr(*original, magick(in)), ext == "avif" || ext == "heic" || ext == "heif" ? 38 : 99) << ext;
    for (const std::string& target : targets) {
      const std::string label = ext + " -> " + target;
      const std::string out = scratch.file("out-" + ext + "." + target);
      Status s = convertImage(conversionOf(in, out, target));
      ASSERT_TRUE(s) << label << ": " << s.error().text();
      ++converted;
      Expected<Pixels> back = ours(out);
      ASSERT_TRUE(back) << label << ": " << back.error().text();
      const Pixels theirs = magick(out);
      if (target == "png" || target == "tiff" || target == "bmp") {
        // Raw bytes are compared here, not PSNR, so even colour hidden under transparent pixels
        // has to survive.
        EXPECT_EQ(back->rgba, original->rgba) << label;
        EXPECT_EQ(theirs.rgba, original->rgba) << label;
      } else if (target == "jpg" || target == "webp" || target == "avif") {
        // The loss allowed is measured from the decoded input. Both readings are held to it, since
        // two decoders may round a lossy file differently.
        EXPECT_GE(psnr(*back, *original), 32) << label;
        EXPECT_GE(psnr(theirs, *original), 32) << label;
      } else if (target == "gif") {
        EXPECT_EQ(back->width, original->width) << label;
        EXPECT_TRUE(onlyPlan9OrTransparent(*back)) << label;
        // The reference is our own reading of the GIF, not the original: reduced to a palette it
        // cannot equal the original, but both decoders must see the same pixels in it.
        EXPECT_EQ(theirs.rgba, back->rgba) << label;
      } else if (target == "ico") {
        // Against the same picture fitted by ImageMagick.
        const std::string flat = scratch.file("flat-" + ext + ".png"), fitted = scratch.file("fitted-" + ext + ".png");
        // The decoded input is written out as a PNG so that ImageMagick scales exactly the pixels
        // our converter had, even for inputs the two read slightly differently.
        FILE* f = std::fopen(flat.c_str(), "w+b");
        Image image{PixelModel::RGBA, 8, original->width, original->height, original->rgba, {}, ""};
        ASSERT_TRUE(encodePNG(image, f));
        std::fclose(f);
        // The whole picture is scaled to fit and centred on a transparent square: 96 x 64 becomes
        // 256 x 171, with the remaining 85 rows shared between top and bottom.
        run("/usr/bin/convert", {flat, "-resize", "256x256", "-background", "none", "-gravity", "center",
                                 "-extent", "256x256", fitted});
        ASSERT_EQ(back->width, 256u) << label;
        ASSERT_EQ(back->height, 256u) << label;
        // The two scalers may use different filters, so this is a likeness, not equality.
        EXPECT_GE(psnr(*back, magick(fitted)), 30) << label;
        EXPECT_EQ(theirs.rgba, back->rgba) << label;
      }
    }
  }
  // The sum of the target lists above. It has to be changed together with the table, and so
  // catches a pair dropped by accident.
  EXPECT_EQ(converted, 92u);
}

// Blanks the colours in its own copy, so that comparing two whole rasters compares only their
// alpha, and their lengths.
Pixels alphaOnly(Pixels p) {
  for (size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i] = p.rgba[i + 1] = p.rgba[i + 2] = 0;
  return p;
}

// The mean over every pixel and channel of |a - b|, colour only.
double meanChannelError(const Pixels& a, const Pixels& b) {
  // Rasters of different sizes, or an empty one, give a value far above the limits of the tests,
  // so a failed conversion cannot pass as a small error.
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int k = 0; k < 3; ++k) sum += std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k]));
  }
  return sum / (3.0 * double(a.rgba.size() / 4));
}

// The largest difference between the two pictures' average red, green and blue.
double meanColourShift(const Pixels& a, const Pixels& b) {
  // Each channel is averaged over the whole picture before subtracting, so errors in opposite
  // directions cancel. That suits dithering, where single pixels are far off but the area keeps
  // its colour; meanChannelError would count each of those pixels in full.
  double worst = 0;
  for (int k = 0; k < 3; ++k) {
    double sa = 0, sb = 0;
    // Starting at k and stepping by four visits one channel only: k = 1 reads bytes 1, 5, 9 and so
    // on, the greens.
    for (size_t i = k; i < a.rgba.size(); i += 4) sa += a.rgba[i];
    for (size_t i = k; i < b.rgba.size(); i += 4) sb += b.rgba[i];
    worst = std::max(worst, std::abs(sa / double(a.rgba.size() / 4) - sb / double(b.rgba.size() / 4)));
  }
  return worst;
}

// Most significant byte first, as PNG chunks, HEIF boxes and PSD headers store their numbers:
// 100000 becomes 00 01 86 a0.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A TIFF-structured Exif block holding only the orientation.
std::string exifBlock(int orientation) {
  // Big-endian TIFF ("MM"): the directory at offset 8 has one entry, tag 0x0112, type 3 (a 16-bit
  // number), count 1. The orientation fills the first two bytes of the four-byte value field; the
  // six zeros are the other two and the offset that says no directory follows. The lengths must be
  // given, as a string made from the bare literal would end at its first zero byte.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18) + char(0) + char(orientation) +
         std::string("\0\0\0\0\0\0", 6);
}

// Puts an APP1 segment directly after the two-byte start marker and copies the rest of the JPEG
// unchanged, so the compressed picture is the same for every orientation.
std::string withJpegExif(const std::string& jpeg, int orientation) {
  const std::string app = std::string("Exif\0\0", 6) + exifBlock(orientation);
  // The stored length counts its own two bytes but not the marker: 6 for "Exif" and its zeros, 26
  // for the block and 2 make 34, written as 00 22.
  const size_t length = app.size() + 2;
  return jpeg.substr(0, 2) + "\xff\xe1" + char(length >> 8) + char(length & 0xff) + app + jpeg.substr(2);
}

// Length, type, data, checksum. The length covers the data alone, while the checksum covers type
// and data, so it starts four bytes in.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string out = be32(uint32_t(data.size())) + type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(4 + data.size()));
  return out + be32(uint32_t(crc));
}

// The PNG with an eXIf chunk right after its header chunk.
std::string withPngExif(const std::string& png, int orientation) {
  // The signature of 8 bytes, then IHDR: 8 for length and type, 13 of data, 4 of checksum. The new
  // chunk therefore goes in at byte 33, before any picture data.
  const size_t afterHeader = 8 + 8 + 13 + 4;
  return png.substr(0, afterHeader) + pngChunk("eXIf", exifBlock(orientation)) + png.substr(afterHeader);
}

// Gives each test its own scratch directory with the same blurred 96 x 64 plasma in source.png.
// Most tests derive an input from it with an outside tool, pass it through convertBack and compare
// the result with ImageMagick's.
class ImageToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run("/usr/bin/convert", {"-size", "96x64", "-seed", "5", "plasma:fractal", "-blur", "0x2", "-depth", "8", "-strip", source});
  }
  // Converts and decodes the result with our own reader. The output is left at the input's name
  // plus "." and the target, and several tests open it again there, so that naming must stay.
  Pixels convertBack(const std::string& in, const std::string& target) {
    const std::string out = in + "." + target;
    Status s = convertImage(conversionOf(in, out, target));
    EXPECT_TRUE(s) << in << " -> " << target << ": " << (s ? "" : s.error().text());
    Expected<Pixels> back = ours(out);
    EXPECT_TRUE(back) << out;
    // A failed conversion has been reported already; the empty picture lets the caller's
    // comparisons run on and fail without dereferencing an error.
    return back ? *back : Pixels{};
  }

  // Must stay declared before source, whose initialiser uses it: members are initialised in the
  // order of their declaration.
  ScratchDir scratch;
  const std::string source = scratch.file("source.png");
};

// The two formats get their expected picture in different ways. For JPEG, ImageMagick applies the
// tag of the very same file; for PNG, the plain source is turned by an explicit operation, so the
// result does not rest on ImageMagick reading the eXIf chunk.
TEST_F(ImageToolsTest, ExifOrientationIsAppliedToJpegAndPng) {
  const std::string jpeg = scratch.file("plain.jpg");
  run("/usr/bin/convert", {source, "-quality", "95", jpeg});
  const std::string plainPng = readFile(source);
  // What each orientation asks, as ImageMagick does it to the plain picture.
  const std::vector<std::string> turns[] = {{}, {"-flop"}, {"-rotate", "180"}, {"-flip"}, {"-transpose"},
                                            {"-rotate", "90"}, {"-transverse"}, {"-rotate", "270"}};
  // Exif orientations run from 1 (as stored) to 8, while the table of turns starts at 0, hence the
  // orientation - 1 below.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string tag = std::to_string(orientation);
    const std::string in = scratch.write("o" + tag + ".jpg", withJpegExif(readFile(jpeg), orientation));
    const std::string expected = scratch.file("o" + tag + "-expected.png");
    run("/usr/bin/convert", {in, "-auto-orient", expected});
    // Equality is possible although JPEG is lossy, because both sides decode the same compressed
    // data and turning only moves pixels.
    EXPECT_EQ(convertBack(in, "png").rgba, magick(expected).rgba) << "jpeg, orientation " << tag;

    const std::string png = scratch.write("o" + tag + ".png", withPngExif(plainPng, orientation));
    const std::string turned = scratch.file("o" + tag + "-turned.png");
    std::vector<std::string> args{source};
    args.insert(args.end(), turns[orientation - 1].begin(), turns[orientation - 1].end());
    args.push_back(turned);
    run("/usr/bin/convert", args);
    const Pixels out = convertBack(png, "bmp");
    // Orientations 5 to 8 swap the sides, so the 96 x 64 picture comes out 64 wide. This shows a
    // turn that was not made more plainly than a raster that differs.
    EXPECT_EQ(out.width, orientation >= 5 ? 64u : 96u) << "png, orientation " << tag;
    EXPECT_EQ(out.rgba, magick(turned).rgba) << "png, orientation " << tag;
  }
}

TEST_F(ImageToolsTest, TiffOrientationTagIsApplied) {
  // ImageMagick turns its own reading of an uncompressed TIFF correctly (a JPEG-compressed one it
  // reads already turned and then turns again), so that reading is what both must look like.
  for (const char* orient : {"TopRight", "BottomLeft", "RightTop", "LeftBottom"}) {
    const std::string expected = scratch.file(std::string("o-") + orient + "-expected.png");
    // The uncompressed pass has to come first: it writes the expected picture that the JPEG pass
    // is then compared with.
    for (const char* compress : {"None", "JPEG"}) {
      const std::string in = scratch.file(std::string("o-") + orient + "-" + compress + ".tiff");
      run("/usr/bin/convert", {source, "-orient", orient, "-compress", compress, in});
      if (std::string(compress) == "None") run("/usr/bin/convert", {in, "-auto-orient", expected});
      const Pixels want = magick(expected);
      const Pixels got = convertBack(in, "png");
      EXPECT_EQ(got.width, want.width) << orient << " " << compress;
      // The uncompressed file must match exactly. The JPEG one is compared with that same
      // uncompressed reading, so the loss of its compression has to be allowed for.
      EXPECT_GE(psnr(got, want), std::string(compress) == "None" ? 99 : 40) << orient << " " << compress;
    }
  }
}

// A HEIC written through libheif with the container's rotation set.
std::string rotatedHeic(const ScratchDir& scratch, const Pixels& picture, heif_orientation orientation) {
  const std::string path = scratch.file("rotated-" + std::to_string(int(orientation)) + ".heic");
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  // These are EXPECTs because the function returns a value; a failure here is reported and the
  // code runs on.
  EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_image* image = nullptr;
  // Interleaved RGB has three bytes a pixel, so the alpha of the given picture is not stored.
  heif_image_create(int(picture.width), int(picture.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, int(picture.width), int(picture.height), 8);
  int stride = 0;
  // libheif chooses the stride and may pad the rows, so each row below is addressed by stride and
  // not by 3 * width.
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      // Copies red, green and blue and steps over the fourth byte of the source pixel.
      std::memcpy(plane + size_t(stride) * y + 3 * x, &picture.rgba[(size_t{y} * picture.width + x) * 4], 3);
    }
  }
  // The allocated options come filled with libheif's defaults, so only the orientation needs
  // setting. It is written as a property of the container; the coded pixels stay unturned.
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = orientation;
  EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code, heif_error_Ok);
  EXPECT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return path;
}

// Three sources of rotation: a HEIC turned by libheif, AVIFs turned and mirrored by avifenc, and a
// HEIC whose only hint is an Exif tag. The first two must be applied and the third must not.
TEST_F(ImageToolsTest, HeifAndAvifRotationComesOutUprightAndExifInsideIsIgnored) {
  const Pixels original = magick(source);
  // Rotated 90 degrees clockwise by the container: ImageMagick (through libheif) shows it so too.
  const std::string heic = rotatedHeic(scratch, original, heif_orientation_rotate_90_cw);
  const Pixels upright = convertBack(heic, "png");
  EXPECT_EQ(upright.width, 64u);
  // Checked twice. Against ImageMagick's reading of the same file only the decoders can differ, so
  // 38 is asked; against the turned source below the loss of the encoding comes in as well, so 32.
  EXPECT_GE(psnr(upright, magick(heic)), 38);
  const std::string turned = scratch.file("turned.png");
  run("/usr/bin/convert", {source, "-rotate", "90", turned});
  EXPECT_GE(psnr(upright, magick(turned)), 32);

  // avifenc's irot (anticlockwise) and imir.
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> turn;
  } cases[] = {{{"--irot", "1"}, {"-rotate", "270"}}, {{"--imir", "0"}, {"-flip"}}, {{"--imir", "1"}, {"-flop"}},
               {{"--irot", "3", "--imir", "1"}, {"-rotate", "90", "-flop"}}};
  for (const Case& c : cases) {
    // The distance of c from the start of the array is its index, which gives each case its own
    // file name. It works because the loop takes the elements by reference.
    const std::string avif = scratch.file("turned-" + std::to_string(&c - cases) + ".avif");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {source, avif});
    run("/usr/bin/avifenc", args);
    // The turns in the table are clockwise, so one quarter of irot is written as 270 and three
    // quarters as 90. With both flags the rotation comes before the mirroring; in the other order
    // the picture would differ.
    const std::string expected = avif + "-expected.png";
    args = {source};
    args.insert(args.end(), c.turn.begin(), c.turn.end());
    args.push_back(expected);
    run("/usr/bin/convert", args);
    EXPECT_GE(psnr(convertBack(avif, "png"), magick(expected)), 32) << c.flags[0] << " " << c.flags[1];
  }

  // An Exif orientation inside a HEIC is not the container's: the picture stays as stored.
  const std::string jpeg = scratch.file("plain.jpg");
  run("/usr/bin/convert", {source, "-quality", "95", jpeg});
  const std::string exifJpeg = scratch.write("exif6.jpg", withJpegExif(readFile(jpeg), 6));
  const std::string exifHeic = scratch.file("exif6.heic");
  run("/usr/bin/heif-enc", {"-q", "90", exifJpeg, "-o", exifHeic});
  // Makes sure that heif-enc did carry the Exif block over. Without it, the checks below would
  // pass without testing anything.
  ASSERT_NE(readFile(exifHeic).find("Exif"), std::string::npos);
  const Pixels stored = convertBack(exifHeic, "png");
  // Orientation 6 is a quarter turn, so applying it would give a width of 64.
  EXPECT_EQ(stored.width, 96u);
  EXPECT_GE(psnr(stored, original), 32);
}

// One picture with four kinds of pixel goes to every target that can hold alpha. Full alpha must
// come through unchanged even in WebP and AVIF; GIF has to cut it at one half, and ICO has to
// scale it and pad around it.
TEST_F(ImageToolsTest, TransparencyIsKept) {
  const std::string in = scratch.file("clear.png");
  // On a clear ground lie an opaque circle, a band on the left with alpha 0x80 (128) and one on
  // the right with 0x10 (16). They fall on the two sides of the GIF threshold, the 128 exactly on
  // it.
  run("/usr/bin/convert", {"-size", "64x48", "-depth", "8", "xc:none", "-fill", "#d04020", "-draw", "circle 32,24 32,6", "-fill",
                           "#2060c080", "-draw", "rectangle 0,0 20,47", "-fill", "#30a03010", "-draw",
                           "rectangle 44,0 63,47", "-define", "png:color-type=6", in});
  const Pixels original = *ours(in);
  for (const char* target : {"bmp", "webp", "avif", "tiff", "png"}) {
    const Pixels back = convertBack(in, target);
    EXPECT_EQ(alphaOnly(back).rgba, alphaOnly(original).rgba) << target;
    // ImageMagick 6 reads no alpha from AVIF; libheif's heif-convert does.
    std::string readable = in + "." + target;
    // The elements of a braced list are evaluated from left to right: the first copies the AVIF's
    // name before the second appends ".png" to it. The variable is left naming the PNG, which the
    // next line reads.
    if (std::string(target) == "avif") run("/usr/bin/heif-convert", {readable, readable += ".png"});
    EXPECT_EQ(alphaOnly(magick(readable)).rgba, alphaOnly(original).rgba) << target;
  }
  // BMP: 32 bits with a V4 header, every pixel exact.
  const std::string bmp = readFile(in + ".bmp");
  // The information header follows the 14-byte file header and begins with its own size: 0x6c is
  // 108, a V4 header, which has room for an alpha mask.
  EXPECT_EQ(bmp.substr(14, 4), std::string("\x6c\0\0\0", 4));
  // Bytes 28 and 29 hold the bits per pixel, little-endian.
  EXPECT_EQ(bmp[28], 32);
  EXPECT_EQ(magick(in + ".bmp").rgba, original.rgba);
  // GIF: below half opacity is the transparent index, the rest is opaque.
  const Pixels gif = convertBack(in, "gif");
  // Starts at the first alpha byte and visits only alpha: the left band's 128 has to become 255
  // and the right band's 16 has to become 0.
  for (size_t i = 3; i < original.rgba.size(); i += 4) {
    ASSERT_EQ(gif.rgba[i], original.rgba[i] < 128 ? 0 : 255) << "pixel " << i / 4;
  }
  EXPECT_EQ(alphaOnly(magick(in + ".gif")).rgba, alphaOnly(gif).rgba);
  EXPECT_TRUE(onlyPlan9OrTransparent(gif));
  // A paletted input keeps its palette; its entries below half opacity become the one transparent index.
  const std::string paletted = scratch.file("paletted.png");
  run("/usr/bin/convert", {in, "-define", "png:color-type=3", paletted});
  const Pixels palette = *ours(paletted), fromPalette = convertBack(paletted, "gif");
  // Stops here if the sizes differ, as the loop indexes both rasters with the same offset.
  ASSERT_EQ(fromPalette.rgba.size(), palette.rgba.size());
  for (size_t i = 3; i < palette.rgba.size(); i += 4) {
    ASSERT_EQ(fromPalette.rgba[i], palette.rgba[i] < 128 ? 0 : 255) << "pixel " << i / 4;
  }
  // ICO: the corners are padding, the picture keeps its own alpha.
  const Pixels ico = convertBack(in, "ico");
  ASSERT_EQ(ico.width, 256u);
  // Scaled by four, 64 x 48 becomes 256 x 192, which leaves 32 clear rows above and below; the
  // first pixel lies in them.
  EXPECT_EQ(ico.rgba[3], 0);
  EXPECT_EQ(ico.rgba[(128 * 256 + 128) * 4 + 3], 255);
  // Column 250 of the icon comes from column 62 of the picture (250 / 4), and row 128 from row 24
  // ((128 - 32) / 4). That is inside the right band and away from its edges, so scaling must leave
  // its alpha as it was.
  EXPECT_EQ(ico.rgba[(128 * 256 + 250) * 4 + 3], original.rgba[(24 * 64 + 62) * 4 + 3]);
}

// ImageMagick's own conversion of the same JPEG to sRGB is the reference. The mean error is used
// rather than equality, since two conversions from CMYK can round differently.
TEST_F(ImageToolsTest, CmykJpegConvertsToEveryTarget) {
  const std::string in = scratch.file("cmyk.jpg");
  run("/usr/bin/convert", {source, "-colorspace", "CMYK", "-quality", "95", in});
  // Confirms that the file really holds CMYK; an RGB JPEG would pass the rest without testing the
  // conversion.
  ASSERT_NE(run("/usr/bin/identify", {"-format", "%[colorspace]", in}).find("CMYK"), std::string::npos);
  const std::string reference = scratch.file("cmyk-reference.png");
  run("/usr/bin/convert", {in, "-colorspace", "sRGB", reference});
  const Pixels want = magick(reference);
  for (const char* target : {"png", "jpg", "webp", "bmp", "avif", "tiff"}) {
    EXPECT_LE(meanChannelError(convertBack(in, target), want), 3) << target;
  }
  // Dithered to the Plan 9 palette: the colour on average.
  EXPECT_LE(meanColourShift(convertBack(in, "gif"), want), 3);
  const std::string fitted = scratch.file("cmyk-fitted.png");
  run("/usr/bin/convert", {reference, "-resize", "256x256", "-background", "none", "-gravity", "center", "-extent",
                           "256x256", fitted});
  EXPECT_GE(psnr(convertBack(in, "ico"), magick(fitted)), 30);
}

// Variants that the table of pairs does not reach: grey, 16-bit, paletted, CMYK and translucent
// pictures, and icons of several kinds. Each is decoded and compared, then converted to three
// targets where only success is asked.
TEST_F(ImageToolsTest, UnusualInputsOfEachDecoder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // ImageMagick's, between the source and the output
    double least;                   // PSNR against ImageMagick's reading of the reference
    bool againstPng;                // the reference: the same made as a PNG (ImageMagick cannot read
                                    // its own indexed PSD, and reads its merged alpha wrongly; its
                                    // quantizer and alpha differ by a few pixels between the two), else the input
  } cases[] = {
      {"grey.png", {"-colorspace", "Gray"}, 99, false},
      {"grey.jpg", {"-colorspace", "Gray"}, 99, false},
      {"deep.png", {"-depth", "16"}, 99, false},
      {"palette.png", {"-colors", "16", "-type", "Palette"}, 99, false},
      {"raw.psd", {"-compress", "None"}, 99, false},
      {"deep.psd", {"-depth", "16"}, 99, false},
      {"grey.psd", {"-colorspace", "Gray"}, 99, false},
      {"palette.psd", {"-colors", "16", "-type", "Palette"}, 45, true},
      {"cmyk.psd", {"-colorspace", "CMYK"}, 35, false},
      {"alpha.psd", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, 45, true},
      {"multi.ico", {"-define", "icon:auto-resize=256,48,16"}, 99, false},
      {"palette.ico", {"-colors", "16", "-type", "Palette"}, 99, false},
      {"mono.ico", {"-monochrome"}, 99, false},
      {"alpha.ico", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, 99, false},
      {"cursor.cur", {}, 99, false},
  };
  for (const Case& c : cases) {
    const std::string in = scratch.file(c.name);
    std::vector<std::string> args{source};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(in);
    run("/usr/bin/convert", args);
    std::string reference = in;
    if (c.againstPng) {
      // Changes the output name, the last argument, and runs the same command again, so the
      // reference gets the same operations as the input and differs only in its format.
      args.back() = reference = in + ".reference.png";
      run("/usr/bin/convert", args);
    }
    Expected<Pixels> mine = ours(in);
    ASSERT_TRUE(mine) << c.name << ": " << mine.error().text();
    // Of an icon, the largest entry (ImageMagick's first here) is the one read.
    EXPECT_GE(psnr(*mine, magick(reference)), c.least) << c.name;
    for (const char* target : {"ico", "webp", "avif"}) {
      const std::string out = in + "." + target;
      Status s = convertImage(conversionOf(in, out, target));
      EXPECT_TRUE(s) << c.name << " -> " << target << ": " << (s ? "" : s.error().text());
    }
  }
}

// Each input states a huge size in a small file. The conversion has to fail with an error that
// names the size, and must leave neither an output nor a temporary file. The limit of 268435456
// pixels is 16384 x 16384, so 20000 x 20000 (400 million) is already over it.
TEST_F(ImageToolsTest, HugeStatedSizesAreRefusedByName) {
  const std::string heic = scratch.file("small.heic"), avif = scratch.file("small.avif");
  run("/usr/bin/heif-enc", {"-q", "50", source, "-o", heic});
  run("/usr/bin/avifenc", {source, avif});
  // The picture claims another size in its "ispe" box.
  auto claim = [&](const std::string& file, uint32_t w, uint32_t h) {
    std::string bytes = readFile(file);
    const size_t at = bytes.find("ispe");
    EXPECT_NE(at, std::string::npos);
    // The position found is that of the box type: four bytes of "ispe" and four of version and
    // flags come before the width and height, hence at + 8 and eight bytes replaced. The file
    // keeps its length, so no other offset in it changes.
    bytes.replace(at + 8, 8, be32(w) + be32(h));
    return bytes;
  };
  // Least significant byte first, for the ICO and DIB fields.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // Only a header and an end chunk, with no picture data, so the size must be refused from the
  // header alone to give the expected message.
  const std::string hugePng = std::string("\x89PNG\r\n\x1a\n", 8) +
                              pngChunk("IHDR", be32(100000) + be32(100000) + std::string("\x08\x06\0\0\0", 5)) +
                              pngChunk("IEND", "");
  // The six-byte icon header and the first eight bytes of its single directory entry: sides stored
  // as 0 (meaning 256), one plane, 32 bits. The length and offset of the picture complete the
  // entry; 22 is 6 + 16, directly after the directory.
  const std::string icoHead = std::string("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14) + le32(uint32_t(hugePng.size())) + le32(22);
  // A 40-byte DIB header. In an icon its height covers the colours and the mask together, so
  // 140000 stands for 70000 rows, the figure the error has to name.
  const std::string dib = le32(40) + le32(70000) + le32(140000) + std::string("\1\0\x20\0", 4) + std::string(24, '\0');
  // Three channels, height, width, 8 bits, mode 3 (RGB), then three sections of length zero. It
  // ends where the picture data would begin.
  const std::string psd = std::string("8BPS\0\1\0\0\0\0\0\0\0\3", 14) + be32(30000) + be32(30000) +
                          std::string("\0\x08\0\3", 4) + std::string(12, '\0');
  // The messages are compared whole, so their prefixes matter too: a PNG inside an icon is
  // reported by the PNG decoder under the name of the ico input. The 40000 x 10 drawing has only
  // 400000 pixels, so it tests the limit on a side and not the one on the area.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"bomb.heic", claim(heic, 20000, 20000), "decoding image (heif): heif: image is too large: 20000 x 20000 pixels (at most 268435456)"},
      {"beyond.heic", claim(heic, 40000, 40000), "decoding image (heif): heif: image is too large: 40000 x 40000 pixels (at most 268435456)"},
      {"bomb.avif", claim(avif, 20000, 20000), "decoding image (avif): avif: image is too large: 20000 x 20000 pixels (at most 268435456)"},
      {"wide.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='100000000' height='10'/>", "decoding image (svg): svg: image is too large: 100000000 x 10 pixels (at most 268435456)"},
      {"side.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='10'/>", "decoding image (svg): svg: image is too large: 40000 x 10 pixels (at most 32767 pixels a side)"},
      {"box.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30000 30000'/>", "decoding image (svg): svg: image is too large: 30000 x 30000 pixels (at most 268435456)"},
      {"bomb.psd", psd, "decoding image (psd): psd: image is too large: 30000 x 30000 pixels (at most 268435456)"},
      {"png.ico", icoHead + hugePng, "decoding image (ico): png: image is too large: 100000 x 100000 pixels (at most 268435456)"},
      {"bmp.ico", icoHead.substr(0, 14) + le32(uint32_t(dib.size())) + le32(22) + dib, "decoding image (ico): ico: image is too large: 70000 x 70000 pixels (at most 268435456)"},
  };
  for (const Case& c : cases) {
    const std::string in = scratch.write(c.name, c.bytes);
    const std::string out = in + ".png";
    Status s = convertImage(conversionOf(in, out, "png"));
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    // Refusal must come without leaving a file under the output's name, not even an empty one.
    EXPECT_FALSE(files::exists(out)) << c.name;
  }
  EXPECT_FALSE(hasTemporaries(scratch.path()));
}

// Two parts: references to other files must draw nothing, and a document whose entities grow
// without bound must be refused.
TEST_F(ImageToolsTest, SvgLoadsNothingOutsideTheDocument) {
  // A bright picture beside the drawing and one named by a file: URL; neither may appear.
  const std::string beside = scratch.file("beside.png");
  run("/usr/bin/convert", {"-size", "32x32", "xc:#ff00ff", beside});
  const std::string drawing = scratch.write(
      "refs.svg", "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='64' "
                  "height='32'><image x='0' width='32' height='32' xlink:href='beside.png'/><image x='32' width='32' "
                  "height='32' xlink:href='file://" + beside + "'/><rect x='0' y='30' width='64' height='2' "
                  "fill='#00ff00'/></svg>");
  const Pixels out = convertBack(drawing, "png");
  ASSERT_EQ(out.width, 64u);
  // The two images would fill rows 0 to 29 and the bar starts at row 30, so each pixel above it
  // must be fully transparent. One loaded magenta pixel would fail.
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(out.rgba[(size_t{y} * 64 + x) * 4 + 3], 0) << x << "," << y;
  }
  // The bar itself is there, at x = 5, y = 31, which shows that the drawing was rendered and is
  // not just empty.
  EXPECT_EQ(out.rgba[(31 * 64 + 5) * 4 + 1], 255);

  // Entities that expand a billionfold are refused by the parser.
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'lollollollollollollollollollol'>";
  // Each entity from b to j names the one before it ten times, so nine steps make j stand for 10^9
  // copies of a, from a text of a few hundred bytes.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string("&") + char(c - 1) + ";";
    laughs += std::string("<!ENTITY ") + c + " '" + refs + "'>";
  }
  laughs += "]><svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><text>&j;</text></svg>";
  const std::string bomb = scratch.write("laughs.svg", laughs);
  Status s = convertImage(conversionOf(bomb, bomb + ".png", "png"));
  ASSERT_FALSE(s);
  // Only the end of the message is compared. The code and wording are the XML parser's, and the
  // column counts into the text built above, so a change to that text can change the message.
  EXPECT_TRUE(s.error().text().ends_with("svg: XML parse error: Error domain 1 code 89 on line 1 column 549 of data: "
                                         "Detected an entity reference loop"))
      << s.error().text();
}

TEST_F(ImageToolsTest, PercentNamesAreNotPatterns) {
  // ffmpeg would read x%d.png as the sequence x1.png, x2.png ...; nothing here does.
  const std::string pattern = scratch.file("x%d.png"), sibling = scratch.file("x1.png");
  // ImageMagick expands %d in the names it writes too.
  run("/usr/bin/convert", {"-size", "40x30", "xc:#2050d0", scratch.file("blue.png")});
  std::filesystem::rename(scratch.file("blue.png"), pattern);
  // The orange neighbour makes a pattern reading succeed with the wrong colour, which the check
  // below catches.
  run("/usr/bin/convert", {"-size", "40x30", "xc:#e0a010", sibling});
  for (const char* target : {"jpg", "webp", "avif", "ico", "gif"}) {
    // Blue as x%d.png is, not orange as x1.png (even dithered for GIF).
    const Pixels out = convertBack(pattern, target);
    ASSERT_FALSE(out.rgba.empty()) << target;
    // The centre is looked at because the icon is 256 x 256 and a 40 x 30 picture leaves clear
    // rows at its top and bottom, where the first pixel would lie.
    const uint8_t* centre = &out.rgba[(size_t{out.height / 2} * out.width + out.width / 2) * 4];
    // 40 leaves room for lossy coding and dithering, yet the orange stays far outside: its red is
    // 0xe0, 192 levels away from 0x20.
    EXPECT_NEAR(centre[0], 0x20, 40) << target;
    EXPECT_NEAR(centre[1], 0x50, 40) << target;
    EXPECT_NEAR(centre[2], 0xd0, 40) << target;
  }
}

// A picture that PNG holds easily and WebP cannot: 30000 is beyond 16383 a side, though the area
// is only 300000 pixels. The failure is tried over an existing output and with a fresh name.
TEST_F(ImageToolsTest, WebpRefusesPicturesBeyondItsLimitAndLeavesNothing) {
  const std::string in = scratch.file("long.png");
  FILE* f = std::fopen(in.c_str(), "w+b");
  Image long_{PixelModel::Gray, 8, 30000, 10, std::vector<uint8_t>(300000, 128), {}, ""};
  ASSERT_TRUE(encodePNG(long_, f));
  std::fclose(f);
  const std::string existing = scratch.write("long.webp", "earlier");
  Status s = convertImage(conversionOf(in, existing, "webp"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "webp: image is too large for WebP: 30000 x 10 pixels (at most 16383 x 16383)");
  // A failed conversion must not touch what was already at the output path, neither emptying nor
  // removing it.
  EXPECT_EQ(readFile(existing), "earlier");
  const std::string fresh = scratch.file("fresh.webp");
  EXPECT_FALSE(convertImage(conversionOf(in, fresh, "webp")));
  EXPECT_FALSE(files::exists(fresh));
  EXPECT_FALSE(hasTemporaries(scratch.path()));
}

// A GIF of `frames` pictures of one pixel each, all made here.
std::string tinyGif(int frames) {
  // Signature, a screen of 1 x 1, then 0x80 for a global table of two colours. The next six bytes
  // are that table: red and blue.
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  gif += std::string("\xff\x00\x00\x00\x00\xff", 6);
  // Fifteen bytes a frame: a ten-byte descriptor, the code size 2, and one block of two bytes with
  // its end. Read as three-bit codes from the low end, 44 01 is 4 (clear), 0 (the first colour,
  // red) and 5 (end).
  for (int i = 0; i < frames; ++i) gif += std::string("\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15);
  return gif + ";";
}

// A target that holds one picture takes the first and leaves one warning with the count; "frame"
// is said of animations and "page" of TIFF. The pairs that keep all frames are skipped here.
TEST_F(ImageToolsTest, OnePictureTargetsKeepTheFirstFrameOrPageAndSaySo) {
  const std::string gif = scratch.file("anim.gif"), webp = scratch.file("anim.webp"), tiff = scratch.file("pages.tif");
  for (const std::string& out : {gif, webp}) {
    run("/usr/bin/convert", {"-size", "16x12", "xc:red", "xc:lime", "xc:blue", "-loop", "0", out});
  }
  run("/usr/bin/convert", {"-size", "16x12", "xc:red", "xc:blue", tiff});
  const std::string y4m = scratch.file("seq.y4m"), avif = scratch.file("seq.avif");
  // 0.4 seconds at 10 frames a second are the four frames the AVIF case expects.
  run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=red:s=16x12:d=0.4:r=10", "-pix_fmt", "yuv420p", y4m});
  run("/usr/bin/avifenc", {"-s", "10", y4m, avif});
  const struct {
    std::string input, warning;
    std::set<std::string> animated;  // the targets that keep every frame
  } kCases[] = {{gif, "kept frame 1 of 3", {"webp", "gif", "avif"}},
                {webp, "kept frame 1 of 3", {"webp", "gif", "avif"}},
                {tiff, "kept page 1 of 2", {"webp", "gif", "avif", "tiff"}},
                {avif, "kept frame 1 of 4", {"webp", "gif", "avif"}}};
  for (const auto& c : kCases) {
    for (const std::string target : {"png", "jpg", "bmp", "ico", "gif", "webp", "avif", "tiff"}) {
      if (c.animated.count(target)) continue;
      const std::string out = c.input + "." + target;
      // The job is kept in a variable because the conversion adds its warnings to it, and they are
      // read afterwards.
      Conversion job = conversionOf(c.input, out, target);
      Status s = convertImage(job);
      ASSERT_TRUE(s) << c.input << " -> " << target << ": " << s.error().text();
      EXPECT_EQ(job.warnings->list(), std::vector<std::string>{c.warning}) << c.input << " -> " << target;
      // An icon comes out 256 x 256, so the size check below would not hold for it.
      if (target == "ico" || target == "avif" || target == "jpg") continue;
      Expected<Pixels> back = ours(out);
      ASSERT_TRUE(back) << out;
      ASSERT_EQ(back->width, 16u) << out;
      ASSERT_EQ(back->height, 12u) << out;
      EXPECT_GT(back->rgba[0], 240) << out;  // the first picture is red
      EXPECT_LT(back->rgba[1], 16) << out;
    }
  }
  // One picture: nothing to say.
  Conversion still = conversionOf(source, source + ".webp", "webp");
  ASSERT_TRUE(convertImage(still));
  EXPECT_TRUE(still.warnings->list().empty());
}

// The limit is tried on both sides: 10000 frames pass with a warning and 10001 are refused.
TEST(ImageFrames, FramesAreCountedWithoutDecodingAndBounded) {
  ScratchDir scratch;
  const struct {
    int frames;
    std::string result;
  } kCases[] = {{1, ""}, {2, "kept frame 1 of 2"}, {10000, "kept frame 1 of 10000"}, {10001, "decoding image (gif): gif: more than 10000 frames"}};
  for (const auto& c : kCases) {
    const std::string in = scratch.write("tiny.gif", tinyGif(c.frames)), out = scratch.file("tiny.png");
    Conversion job = conversionOf(in, out, "png");
    Status s = convertImage(job);
    std::vector<std::string> warnings = job.warnings->list();
    // Folds the three outcomes into one string to match the table: the error's text on failure,
    // else the first warning, else nothing.
    EXPECT_EQ(s ? (warnings.empty() ? "" : warnings[0]) : s.error().text(), c.result) << c.frames;
  }
  // A file that breaks off in a later frame's descriptor still gives its first; the count is of those whole.
  std::string cut = tinyGif(3);
  // Three frames make 19 + 3 * 15 + 1 = 65 bytes. Cut to 57, the file ends 8 bytes into the third
  // frame's ten-byte descriptor, so two frames are whole.
  cut.resize(cut.size() - 8);
  const std::string in = scratch.write("cut.gif", cut);
  Conversion job = conversionOf(in, scratch.file("cut.png"), "png");
  ASSERT_TRUE(convertImage(job));
  EXPECT_EQ(job.warnings->list(), std::vector<std::string>{"kept frame 1 of 2"});
}


// Six frames over one another with each disposal method, transparency and their own delays.
void makeAnimatedGif(const std::string& out) {
  // ImageMagick's settings hold for the pictures after them until changed: red and blue have
  // disposal none, lime background, yellow previous, the white circle and magenta none again.
  // Delays are in hundredths of a second. The last patch lies at +30+20 and ends inside the 40 x
  // 30 canvas.
  run("/usr/bin/convert",
      {"-size", "40x30", "-dispose", "none", "-delay", "10", "xc:red", "-delay", "20", "(", "-size", "10x10", "xc:blue",
       "-repage", "+5+5", ")", "-dispose", "background", "-delay", "30", "(", "-size", "10x10", "xc:lime", "-repage",
       "+20+10", ")", "-dispose", "previous", "-delay", "40", "(", "-size", "8x8", "xc:yellow", "-repage", "+2+15", ")",
       "-dispose", "none", "-delay", "50", "(", "-size", "40x30", "xc:none", "-fill", "white", "-draw",
       "circle 20,15 20,5", ")", "-delay", "60", "(", "-size", "6x6", "xc:magenta", "-repage", "+30+20", ")", "-loop",
       "2", out});
}

// Calls one decoder directly, without convertImage, so that a test can look at frames, delays and
// loops. The file is closed before returning, so the Animation must hold its pixels itself.
Expected<Animation> animationOf(const std::string& path, Expected<Animation> (*decode)(FILE*)) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("missing " + path);
  Expected<Animation> a = decode(f);
  std::fclose(f);
  return a;
}

// The largest difference of a channel between two RGBA rasters, colour not counted where both are transparent.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // One more than two bytes can differ by, so rasters of unequal size fail any limit.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    // Where both pixels are transparent k starts at 3 and only alpha is compared; if just one of
    // them is, the colours count too. The bytes widen to int before subtracting, so the difference
    // can be negative.
    for (int k = a[i + 3] == 0 && b[i + 3] == 0 ? 3 : 0; k < 4; ++k) most = std::max(most, std::abs(a[i + k] - b[i + k]));
  }
  return most;
}

TEST_F(ImageToolsTest, AnimatedGifFramesAreComposedAsImageMagickComposesThem) {
  const std::string gif = scratch.file("anim.gif"), raw = scratch.file("coalesced.rgba");
  makeAnimatedGif(gif);
  Expected<Animation> a = animationOf(gif, decodeGIFAnimation);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->frames.size(), 6u);
  // GIF stores hundredths of a second and Animation holds milliseconds, so 10 becomes 100.
  EXPECT_EQ(a->delays, (std::vector<uint32_t>{100, 200, 300, 400, 500, 600}));
  EXPECT_EQ(a->loops, 2u);
  // -coalesce turns each patch into the full canvas as it is shown at that moment, and RGBA:
  // writes the six canvases one after the other.
  run("/usr/bin/convert", {gif, "-coalesce", "-depth", "8", "RGBA:" + raw});
  const std::string theirs = readFile(raw);
  // 4800 bytes a frame, so frame i begins at i * 4800; the size is asserted before the slices are
  // taken.
  const size_t frameBytes = 40 * 30 * 4;
  ASSERT_EQ(theirs.size(), 6 * frameBytes);
  for (size_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t> expected(theirs.begin() + i * frameBytes, theirs.begin() + (i + 1) * frameBytes);
    EXPECT_EQ(largestDifference(a->frames[i].pixels, expected), 0) << "frame " << i;
  }
}

TEST_F(ImageToolsTest, AnimatedGifToWebpKeepsEveryFrameItsDelayAndTheLoopCount) {
  const std::string gif = scratch.file("anim.gif");
  makeAnimatedGif(gif);
  Expected<Animation> frames = animationOf(gif, decodeGIFAnimation);
  ASSERT_TRUE(frames);
  // A GIF's frames hold a palette's colours: without a setting they are
  // written losslessly, as with --lossless; --quality asks for lossy.
  const struct {
    std::string name;
    Settings settings;
    bool exact;
  } kCases[] = {{"default", {}, true}, {"lossless", {.lossless = true}, true}, {"quality", {.quality = 90}, false}};
  for (const auto& c : kCases) {
    const std::string webp = scratch.file(c.name + ".webp");
    Conversion job = conversionOf(gif, webp, "webp");
    job.settings = c.settings;
    Status s = convertImage(job);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_TRUE(job.warnings->list().empty());
    // %T prints a delay in hundredths of a second for each frame, so 100 ms shows as 10.
    EXPECT_EQ(run("/usr/bin/identify", {"-format", "%T ", webp}), "10 20 30 40 50 60 ");
    EXPECT_EQ(run("/usr/bin/webpmux", {"-info", webp}).find("Number of frames: 6") != std::string::npos, true) << c.name;
    Expected<Animation> back = animationOf(webp, decodeWebPAnimation);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->frames.size(), 6u);
    EXPECT_EQ(back->delays, frames->delays);
    EXPECT_EQ(back->loops, 2u);
    for (size_t i = 0; i < 6; ++i) {
      if (c.exact) {
        EXPECT_EQ(largestDifference(back->frames[i].pixels, frames->frames[i].pixels), 0) << c.name << " frame " << i;
      } else {
        // Lossy WebP halves the colour resolution: on these sharp edges of saturated colour, about 23 dB.
        EXPECT_GT(psnr(Pixels{40, 30, back->frames[i].pixels}, Pixels{40, 30, frames->frames[i].pixels}), 20) << "frame " << i;
      }
    }
  }
  // Frames of more colours than a palette holds stay lossy at 90 by default.
  Animation many;
  many.width = 64, many.height = 64, many.delays = {100, 100};
  for (int f = 0; f < 2; ++f) {
    Image frame;
    ASSERT_TRUE(allocateImage(frame, "test", 64, 64, PixelModel::RGBA, 8));
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      // Red follows the column and green the row in steps of four, which gives 4096 colours in a
      // frame, far more than the 256 of a palette. Pixel 65 is column 1, row 1, and gets 4 and 4.
      frame.pixels[i] = uint8_t(i / 4 % 64 * 4), frame.pixels[i + 1] = uint8_t(i / 4 / 64 * 4);
      frame.pixels[i + 2] = uint8_t(f * 100), frame.pixels[i + 3] = 255;
    }
    many.frames.push_back(std::move(frame));
  }
  EXPECT_FALSE(fitsPalettes(many));
  EXPECT_TRUE(fitsPalettes(*frames));
  std::string chunks[2];
  for (int lossless = 0; lossless < 2; ++lossless) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    ASSERT_TRUE(formatByName("webp")->encodeAnimation(many, out, lossless ? Settings{.lossless = true} : Settings{}));
    // The buffer and length of a memory stream are settled only when it is flushed or closed, so
    // closing has to come before the copy. The buffer then belongs to the caller, hence the free.
    std::fclose(out);
    chunks[lossless] = std::string(buffer, length);
    std::free(buffer);
  }
  // "VP8 ", with its space, names a lossy chunk and "VP8L" a lossless one, so the bytes show which
  // coding was chosen without decoding them.
  EXPECT_NE(chunks[0].find("VP8 "), std::string::npos);
  EXPECT_EQ(chunks[0].find("VP8L"), std::string::npos);
  EXPECT_NE(chunks[1].find("VP8L"), std::string::npos);
}

TEST(ImageFrames, AnimationsBeyondTheBoundAreRefusedBeforeDecoding) {
  // 100 x 100 x 10000 is 100 million pixels, under the limit of 268435456; the next call asks for
  // 10^12.
  EXPECT_TRUE(checkAnimationSize("gif", 100, 100, 10000));
  Status s = checkAnimationSize("gif", 10000, 10000, 10000);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "gif: animation is too large: 10000 frames of 10000 x 10000 pixels (at most 268435456 pixels in all)");
  // A GIF of 10000 frames on a screen of 10000 x 10000, each frame one pixel.
  ScratchDir scratch;
  std::string gif = tinyGif(10000);
  // Bytes 6 to 9 are the width and height of the screen, low byte first: 10 27 is 0x2710, or
  // 10000. The frames stay one pixel each, so the refusal comes from the size of the canvas.
  gif[6] = gif[8] = char(0x10), gif[7] = gif[9] = char(0x27);
  const std::string in = scratch.write("huge.gif", gif), out = scratch.file("huge.webp");
  s = convertImage(conversionOf(in, out, "webp"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "decoding image (gif): gif: animation is too large: 10000 frames of 10000 x 10000 pixels (at most 268435456 pixels in all)");
  EXPECT_FALSE(files::exists(out));
}


// The same six frames go from GIF to WebP and back with equality asked at the end, and then to
// AVIF, where the timing and the warning are checked.
TEST_F(ImageToolsTest, AnimationsGoThroughWebpBackToGifAndToAvifWhole) {
  const std::string gif = scratch.file("anim.gif"), webp = scratch.file("anim.webp"), back = scratch.file("back.gif");
  makeAnimatedGif(gif);
  Expected<Animation> frames = animationOf(gif, decodeGIFAnimation);
  ASSERT_TRUE(frames);
  Conversion toWebp = conversionOf(gif, webp, "webp");
  // Asked for outright so that the comparison after the way back can demand equal pixels.
  toWebp.settings.lossless = true;
  ASSERT_TRUE(convertImage(toWebp));
  Conversion toGif = conversionOf(webp, back, "gif");
  Status s = convertImage(toGif);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(toGif.warnings->list().empty());
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%T ", back}), "10 20 30 40 50 60 ");
  Expected<Animation> again = animationOf(back, decodeGIFAnimation);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->frames.size(), 6u);
  EXPECT_EQ(again->delays, frames->delays);
  EXPECT_EQ(again->loops, 2u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(largestDifference(again->frames[i].pixels, frames->frames[i].pixels), 0) << i;

  const std::string avif = scratch.file("anim.avif");
  Conversion toAvif = conversionOf(gif, avif, "avif");
  ASSERT_TRUE(convertImage(toAvif));
  EXPECT_EQ(toAvif.warnings->list(),
            std::vector<std::string>{"the loop count is not kept (played 2 times; the AVIF sequence repeats)"});
  const std::string info = run("/usr/bin/avifdec", {"--info", avif});
  // The delays of 100 to 600 ms add up to 2100, so at 1000 units a second the sequence must last
  // 2.10 seconds.
  EXPECT_NE(info.find("1000 timescales per second, 2.10 seconds (2100 timescales), 6 frames"), std::string::npos) << info;
}

// An animation of 24 x 16 frames, one a colour (RGBA), a transparent pixel in each corner.
Animation colourAnimation(std::vector<uint32_t> colours, std::vector<uint32_t> delays, uint32_t loops) {
  Animation a;
  a.width = 24, a.height = 16, a.loops = loops, a.delays = std::move(delays);
  for (uint32_t colour : colours) {
    Image frame;
    EXPECT_TRUE(allocateImage(frame, "test", 24, 16, PixelModel::RGBA, 8));
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      // A colour is packed as 0xRRGGBBAA: 0x2040c0ff is red 0x20, green 0x40, blue 0xc0, opaque.
      frame.pixels[i] = uint8_t(colour >> 24), frame.pixels[i + 1] = uint8_t(colour >> 16);
      frame.pixels[i + 2] = uint8_t(colour >> 8), frame.pixels[i + 3] = uint8_t(colour);
    }
    // With 24 pixels a row the corners are pixels 0, 23, 360 and 383. Only their alpha is cleared;
    // the colour stays beneath it.
    for (size_t corner : {size_t{0}, size_t{23}, size_t{15 * 24}, size_t{16 * 24 - 1}}) frame.pixels[corner * 4 + 3] = 0;
    a.frames.push_back(std::move(frame));
  }
  return a;
}

// Opens the file for writing and reading back, so an encoder may seek in it. It is closed before
// the status is returned, and if the encoder fails, whatever it wrote stays there.
Status writeFile(const std::string& path, const std::function<Status(FILE*)>& encode) {
  FILE* f = std::fopen(path.c_str(), "w+b");
  if (!f) return Error("cannot create " + path);
  Status s = encode(f);
  std::fclose(f);
  return s;
}

TEST_F(ImageToolsTest, AvifSequencesAreReadFrameByFrameWithTheirDurations) {
  // The delays are multiples of 10 ms, so the GIF made below can hold them exactly in its
  // hundredths: 10, 25 and 7. A loop count of 0 means without end.
  const Animation made = colourAnimation({0xff0000ff, 0x00ff00ff, 0x2040c0ff}, {100, 250, 70}, 0);
  const std::string avif = scratch.file("seq.avif");
  ASSERT_TRUE(writeFile(avif, [&](FILE* out) { return encodeAVIFAnimation(made, out, 0, 0, true); }));
  Expected<Animation> read = animationOf(avif, decodeAVIFAnimation);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->frames.size(), 3u);
  EXPECT_EQ(read->delays, made.delays);
  EXPECT_EQ(read->loops, 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(largestDifference(read->frames[i].pixels, made.frames[i].pixels), 0) << i;

  // To the targets that animate, whole; the GIF plays for ever as the sequence does.
  const std::string gif = scratch.file("seq.gif"), webp = scratch.file("seq.webp");
  Conversion toGif = conversionOf(avif, gif, "gif");
  ASSERT_TRUE(convertImage(toGif));
  EXPECT_TRUE(toGif.warnings->list().empty());
  EXPECT_EQ(run("/usr/bin/identify", {"-format", "%T ", gif}), "10 25 7 ");
  Expected<Animation> back = animationOf(gif, decodeGIFAnimation);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->loops, 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(largestDifference(back->frames[i].pixels, made.frames[i].pixels), 0) << i;
  Conversion toWebp = conversionOf(avif, webp, "webp");
  toWebp.settings.lossless = true;
  ASSERT_TRUE(convertImage(toWebp));
  EXPECT_NE(run("/usr/bin/webpmux", {"-info", webp}).find("Number of frames: 3"), std::string::npos);

  // The frames together are held to the pixel bound, in the child and out of it.
  setImagePixelLimit(1000);
  Expected<Animation> bounded = animationOf(avif, decodeAVIFAnimation);
  // Put back before the assertion, which returns from the test when it fails and would otherwise
  // leave the small limit set for whatever runs next.
  setImagePixelLimit(kMaxImagePixels);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().text(), "avif: animation is too large: 3 frames of 24 x 16 pixels (at most 1000 pixels in all)");
}

}  // namespace
}  // namespace converter

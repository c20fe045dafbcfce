// Every offered image pair, from a typical input of each image extension made
// by Debian's tools, checked by our decoders and by ImageMagick's.
#include "converter/image/image.h"

#include "base/files.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_palette.h"
#include "process/process.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace converter {
namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

// The common form in which both decoders' results are compared: four bytes a pixel in R, G, B, A
// order, the colour not yet multiplied by alpha, which psnr() does itself.
struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes through decodeImage() and, when that refuses, through tryDecodeImage(), which also gets
// the path. If both fail, the second one's error is returned.
Expected<Pixels> ours(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error("missing " + path);
  std::string format;
  Expected<Image> image = decodeImage(f, &format);
  if (!image) {
    // The first attempt may have moved the stream, so the second starts again from byte 0.
    std::fseek(f, 0, SEEK_SET);
    image = tryDecodeImage(f, path);
  }
  std::fclose(f);
  if (!image) return std::move(image).error();
  return Pixels{image->width, image->height, toRGBA8(*image)};
}

std::string run(const std::string& program, std::vector<std::string> args) {
  process::Result r = process::run({program, std::move(args)});
  // EXPECT records a failing program without returning, so the caller goes on with whatever was
  // printed.
  EXPECT_TRUE(r.status) << program << ": " << r.output;
  return r.output;
}

// The first picture of a file as ImageMagick reads it.
Pixels magick(const std::string& path) {
  const std::string raw = path + ".rgba";
  run("/usr/bin/convert", {path + "[0]", "-depth", "8", "RGBA:" + raw});
  // Raw RGBA data has no header, so the size is asked for separately. Both commands name picture
  // [0], or size and bytes could belong to different frames.
  std::string size = run("/usr/bin/identify", {"-format", "%w %h", path + "[0]"});
  Pixels p;
  std::sscanf(size.c_str(), "%u %u", &p.width, &p.height);
  std::string bytes = readFile(raw);
  p.rgba.assign(bytes.begin(), bytes.end());
  return p;
}

// Over premultiplied red, green, blue and alpha.
double psnr(const Pixels& a, const Pixels& b) {
  // -1 lies below every threshold used in this test, so a size mismatch or an empty picture fails
  // the comparison, and the loop can index both buffers alike.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int k = 0; k < 4; ++k) {
      // Premultiplying weighs a colour difference by how much it shows: under alpha 0 it counts as
      // nothing, under alpha 128 a difference of 2 counts as about 1.
      const double x = k == 3 ? a.rgba[i + 3] : a.rgba[i + k] * a.rgba[i + 3] / 255.0;
      const double y = k == 3 ? b.rgba[i + 3] : b.rgba[i + k] * b.rgba[i + 3] / 255.0;
      sum += (x - y) * (x - y);
    }
  }
  const double mse = sum / double(a.rgba.size());
  // Equal pictures have no finite ratio, so 99 stands for them. One opaque sample off by 1 in a 96
  // x 64 picture gives an mse of 1/24576 and a result of about 92, which a threshold of 99
  // rejects. A threshold of 32 allows a root mean square error of about 6.4.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Colours are looked up as 24-bit keys, (0, 0, 136) being 0x000088. A pixel with alpha 0 passes
// whatever its colour, while one with partial alpha fails even if its colour is in the palette.
bool onlyPlan9OrTransparent(const Pixels& p) {
  std::set<uint32_t> plan9;
  for (const PaletteColor& c : plan9Palette()) plan9.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    if (p.rgba[i + 3] == 0) continue;
    if (p.rgba[i + 3] != 255 || !plan9.count(uint32_t(p.rgba[i]) << 16 | uint32_t(p.rgba[i + 1]) << 8 | p.rgba[i + 2])) {
      return false;
    }
  }
  return true;
}

const char kDrawing[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='64'><defs><linearGradient id='g'>"
    "<stop offset='0' stop-color='#c03020'/><stop offset='1' stop-color='#2040d0'/></linearGradient></defs>"
    "<rect width='96' height='64' fill='url(#g)'/><circle cx='48' cy='32' r='20' fill='#f0e060'/></svg>";

// Makes one input per extension, then converts it to each of its targets. Results are measured
// against our own reading of the input, not against source.png, so what was lost in making a JPEG
// input is not charged to the conversion.
TEST(ImagePairs, EveryOfferedPairConvertsAndReadsBack) {
  ScratchDir scratch;
  const std::string source = scratch.file("source.png");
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
    // A row of the table without an input made above ends here, as at() throws.
    const std::string& in = inputs.at(ext);
    Expected<Pixels> original = ours(in);
    ASSERT_TRUE(original) << ext << ": " << original.error().text();
    // Our reading of the input agrees with ImageMagick's.
    EXPECT_GE(psnr(*original, magick(in)), ext == "avif" || ext == "heic" || ext == "heif" ? 38 : 99) << ext;
    for (const std::string& target : targets) {
      const std::string label = ext + " -> " + target;
      const std::string out = scratch.file("out-" + ext + "." + target);
      Status s = convertImage(in, out, target);
      ASSERT_TRUE(s) << label << ": " << s.error().text();
      ++converted;
      Expected<Pixels> back = ours(out);
      ASSERT_TRUE(back) << label << ": " << back.error().text();
      const Pixels theirs = magick(out);
      if (target == "png" || target == "tiff" || target == "bmp") {
        EXPECT_EQ(back->rgba, original->rgba) << label;
        EXPECT_EQ(theirs.rgba, original->rgba) << label;
      } else if (target == "jpg" || target == "webp" || target == "avif") {
        EXPECT_GE(psnr(*back, *original), 32) << label;
        EXPECT_GE(psnr(theirs, *original), 32) << label;
      } else if (target == "gif") {
        // Dithering changes the pixels, so only the width, the colours used and the agreement of
        // the two decoders are checked.
        EXPECT_EQ(back->width, original->width) << label;
        EXPECT_TRUE(onlyPlan9OrTransparent(*back)) << label;
        EXPECT_EQ(theirs.rgba, back->rgba) << label;
      } else if (target == "ico") {
        // Against the same picture fitted by ImageMagick.
        const std::string flat = scratch.file("flat-" + ext + ".png"), fitted = scratch.file("fitted-" + ext + ".png");
        FILE* f = std::fopen(flat.c_str(), "w+b");
        Image image{PixelModel::RGBA, 8, original->width, original->height, original->rgba, {}, ""};
        ASSERT_TRUE(encodePNG(image, f));
        std::fclose(f);
        // A 96 x 64 picture grows by 256 / 96 to about 256 x 171, and the transparent background
        // fills the bands above and below it.
        run("/usr/bin/convert", {flat, "-resize", "256x256", "-background", "none", "-gravity", "center",
                                 "-extent", "256x256", fitted});
        ASSERT_EQ(back->width, 256u) << label;
        ASSERT_EQ(back->height, 256u) << label;
        EXPECT_GE(psnr(*back, magick(fitted)), 30) << label;
        EXPECT_EQ(theirs.rgba, back->rgba) << label;
      }
    }
  }
  // The sum of the target lists' lengths; adding or removing a pair in the table changes it.
  EXPECT_EQ(converted, 92u);
}

}  // namespace
}  // namespace converter

// SVG drawing in its own process and within its bounds: what makes librsvg
// abort, run away or take gigabytes fails that file alone, quickly; clamped
// values draw what they would have drawn.
#include "converter/image/image.h"

#include "converter/image/image_codecs.h"
#include "converter/image/image_svg_bounds.h"
#include "testing/hostile.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace converter {
namespace {

using testing_support::ScratchDir;

const std::string kOpen = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'>";

// A convolution whose order librsvg cannot hold: it panics and aborts.
std::string convolution(int order) {
  std::string kernel;
  for (int i = 0; i < order * order; ++i) kernel += i ? " 1" : "1";
  return kOpen + "<filter id='f'><feConvolveMatrix order='" + std::to_string(order) + "' kernelMatrix='" + kernel +
         "'/></filter><rect width='200' height='200' fill='red' filter='url(#f)'/></svg>";
}

std::string turbulence(const std::string& octaves) {
  return kOpen + "<filter id='f'><feTurbulence baseFrequency='0.05' numOctaves='" + octaves +
         "'/></filter><rect width='200' height='200' filter='url(#f)'/></svg>";
}

Expected<Image> decodeText(const std::string& svg) {
  FILE* in = fmemopen(const_cast<char*>(svg.data()), svg.size(), "rb");
  Expected<Image> image = decodeSVG(in);
  std::fclose(in);
  return image;
}

TEST(SvgTest, ARendererPanicFailsThatFileAndTheBatchGoesOn) {
  ScratchDir dir;
  const std::string bad = dir.write("panic.svg", convolution(21));
  testing_support::keepHostile(bad, "svg-convolution-panic.svg");
  dir.write("fine.svg", turbulence("3"));
  Expected<Image> image = decodeText(convolution(21));
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().text().starts_with("svg: rendering failed: ")) << image.error().text();

  std::string out, err;
  const int status = testing_support::runQuarvel({"panic.svg", "fine.svg", "--to", "png", "-j", "2"}, dir.path(), &out, &err);
  EXPECT_EQ(status, 1) << err;
  EXPECT_EQ(out, "fine.svg -> fine.png\n");
  EXPECT_TRUE(err.starts_with("panic.svg: decoding image (svg): svg: rendering failed: ")) << err;
  EXPECT_NE(err.find("Converted 1 of 2 files"), std::string::npos) << err;
  EXPECT_EQ(dir.read("panic.png"), "<missing>");
  // One order less is drawn.
  EXPECT_TRUE(decodeText(convolution(20)));
}

TEST(SvgTest, OctavesBeyondTheBoundAreClampedToTheSamePicture) {
  const std::string hostile = turbulence("1000000000");
  ScratchDir dir;
  testing_support::keepHostile(dir.write("octaves.svg", hostile), "svg-turbulence-octaves.svg");
  Expected<Image> clamped = decodeText(hostile);
  ASSERT_TRUE(clamped) << clamped.error().text();
  Expected<Image> bound = decodeText(turbulence(std::to_string(kMaxSVGOctaves)));
  ASSERT_TRUE(bound);
  EXPECT_EQ(clamped->pixels, bound->pixels);
  // Past the bound, more octaves change no pixel: the clamp shows nothing.
  Expected<Image> more = decodeText(turbulence(std::to_string(kMaxSVGOctaves + 40)));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->pixels, bound->pixels);
  // What librsvg does not read as an integer is left for it to read as it does.
  for (const char* unread : {"1e9", "1.5e2", "-40", "40px", "40%", "40-a", "40_", "40.5", "40\\"}) {
    Expected<SVGBounds> b = boundSVG(turbulence(unread));
    ASSERT_TRUE(b) << unread;
    EXPECT_FALSE(b->clamped) << unread;
  }
  for (const char* read : {" +40 ", "0099", "99999999999999999999", "100000000(", "40 px", "40.", "40-", "40,"}) {
    Expected<SVGBounds> b = boundSVG(turbulence(read));
    ASSERT_TRUE(b && b->clamped) << read;
    EXPECT_NE(b->clamped->find("numOctaves=\"32\""), std::string::npos) << read;
  }
  // Below it, each octave counts.
  Expected<Image> fewer = decodeText(turbulence("8"));
  ASSERT_TRUE(fewer);
  EXPECT_NE(fewer->pixels, bound->pixels);
}

TEST(SvgTest, FiltersOnHugePicturesAreRefusedBeforeDrawing) {
  const std::string blur =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16000' height='16000'><filter id='f'><feGaussianBlur "
      "stdDeviation='50'/></filter><rect width='16000' height='16000' filter='url(#f)'/></svg>";
  ScratchDir dir;
  testing_support::keepHostile(dir.write("blur.svg", blur), "svg-huge-blur.svg");
  Expected<Image> image = decodeText(blur);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text(),
            "svg: filters too large: 1 steps on 16000 x 16000 pixels need 2929 MiB (at most 1024 MiB)");
  // The filter on a picture of a sane size is drawn.
  EXPECT_TRUE(decodeText(kOpen + "<filter id='f'><feGaussianBlur stdDeviation='50'/></filter><rect width='200' "
                                 "height='200' filter='url(#f)'/></svg>"));
}

TEST(SvgTest, TheChildsErrorsKeepTheirTextAndKind) {
  Expected<Image> wide = decodeText("<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='10'/>");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "svg: image is too large: 40000 x 10 pixels (at most 32767 pixels a side)");
  EXPECT_EQ(wide.error().kind(), ErrorKind::kTooLarge);
  Expected<Image> panic = decodeText(convolution(21));
  ASSERT_FALSE(panic);
  EXPECT_EQ(panic.error().kind(), ErrorKind::kBadInput);
  // The pixel bound of the calling process holds in the child.
  setImagePixelLimit(100);
  Expected<Image> bounded = decodeText(turbulence("1"));
  setImagePixelLimit(kMaxImagePixels);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().text(), "svg: image is too large: 200 x 200 pixels (at most 100)");
}

TEST(SvgTest, BoundsWriteTheDocumentAnewOnlyWhenTheyClamp) {
  Expected<SVGBounds> none = boundSVG(turbulence("4"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->clamped);
  EXPECT_EQ(none->filterSteps, 1);
  // Entities are expanded before the values are read; text and attributes keep their characters.
  Expected<SVGBounds> clamped = boundSVG(
      "<!DOCTYPE svg [<!ENTITY n '99'>]><svg xmlns='http://www.w3.org/2000/svg'><filter><feMerge><feMergeNode/>"
      "</feMerge><feTurbulence numOctaves='&n;'/></filter><text a='x&#10;&quot;y'>1 &lt; 2 &amp; 3</text></svg>");
  ASSERT_TRUE(clamped);
  ASSERT_TRUE(clamped->clamped);
  EXPECT_EQ(*clamped->clamped,
            "<svg xmlns=\"http://www.w3.org/2000/svg\"><filter><feMerge><feMergeNode></feMergeNode></feMerge>"
            "<feTurbulence numOctaves=\"32\"></feTurbulence></filter><text a=\"x&#10;&quot;y\">1 &lt; 2 &amp; 3</text>"
            "</svg>");
  EXPECT_EQ(clamped->filterSteps, 2);
}

}  // namespace
}  // namespace converter

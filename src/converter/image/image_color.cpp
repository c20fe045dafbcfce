/*
 * Brings pixels described by an ICC profile to sRGB with lcms2. convertToSRGB rewrites an RGB or
 * paletted image in place and treats a profile it cannot use as nothing to do. CMYKConverter
 * prepares one transform when constructed and then turns rows of CMYK into RGB, falling back to
 * plain arithmetic without one. Both open profiles through openProfile, which silences lcms2
 * first, so failures show only as null handles.
 */
#include "converter/image/image_color.h"

#include <lcms2.h>

#include <cstring>
#include <vector>

namespace converter {

namespace {

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// lcms2 reports through a global handler; its texts are not needed, failures are seen by the results.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

Profile openProfile(std::string_view icc) {
  static const bool silenced = (cmsSetLogErrorHandler(quiet), true);
  (void)silenced;
  // The limit of 64 MiB also keeps the size within the 32-bit count that lcms2 takes.
  if (icc.empty() || icc.size() > (size_t{64} << 20)) return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

bool isSRGB(cmsHPROFILE profile) {
  char text[256] = "";
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return std::strstr(text, "sRGB") != nullptr;
}

}  // namespace

Status convertToSRGB(Image& image, std::string_view icc) {
  const bool rgb = image.model == PixelModel::RGB || image.model == PixelModel::RGBA;
  if ((!rgb && image.model != PixelModel::Palette) || image.pixels.empty() || icc.empty()) return {};
  Profile in = openProfile(icc);
  // A damaged, non-RGB or already sRGB profile leaves the pixels as they are and still counts as
  // success.
  if (!in || cmsGetColorSpace(in.get()) != cmsSigRgbData || isSRGB(in.get())) return {};
  Profile out(cmsCreate_sRGBProfile());
  if (!out) return Error("colour: out of memory");
  if (image.model == PixelModel::Palette) {
    cmsHTRANSFORM transform = cmsCreateTransform(in.get(), TYPE_RGB_8, out.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!transform) return {};
    for (PaletteColor& c : image.palette) {
      // The transform wants three adjacent bytes, so the entry goes through an array; its alpha is
      // left alone.
      uint8_t v[3] = {c.r, c.g, c.b};
      cmsDoTransform(transform, v, v, 1);
      c.r = v[0], c.g = v[1], c.b = v[2];
    }
    cmsDeleteTransform(transform);
    return {};
  }
  const bool alpha = image.model == PixelModel::RGBA;
  const cmsUInt32Number format = image.depth == 16 ? (alpha ? TYPE_RGBA_16 : TYPE_RGB_16) : (alpha ? TYPE_RGBA_8 : TYPE_RGB_8);
  cmsHTRANSFORM transform =
      cmsCreateTransform(in.get(), format, out.get(), format, INTENT_PERCEPTUAL, alpha ? cmsFLAGS_COPY_ALPHA : 0);
  if (!transform) return {};
  for (uint32_t y = 0; y < image.height; ++y) cmsDoTransform(transform, image.row(y), image.row(y), image.width);
  cmsDeleteTransform(transform);
  return {};
}

CMYKConverter::CMYKConverter(std::string_view icc) {
  Profile in = openProfile(icc);
  if (!in || cmsGetColorSpace(in.get()) != cmsSigCmykData) return;
  Profile out(cmsCreate_sRGBProfile());
  if (!out) return;
  // The _REV layout has inverted inks, 255 meaning none, which the arithmetic in convert assumes
  // too.
  transform_ = cmsCreateTransform(in.get(), TYPE_CMYK_8_REV, out.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
}

CMYKConverter::~CMYKConverter() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CMYKConverter::convert(const uint8_t* cmyk, uint8_t* rgb, uint32_t width) const {
  if (transform_) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb, width);
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const int c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    // Adding 127 rounds to the nearest value: 201 and 100 give 20227 / 255 = 79, where the exact
    // quotient is 78.8.
    rgb[3 * x] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[3 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace converter

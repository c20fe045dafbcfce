// Colour: pictures whose embedded ICC profile is not sRGB are converted to
// sRGB when decoded (so every output, which carries no profile, shows the
// same colours), and CMYK pixels are turned into RGB.
#pragma once

#include "base/error.h"
#include "converter/image/image_raster.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace converter {

// Converts an RGB or RGBA image (8 or 16 bits) or a palette from the colour
// space of `icc` to sRGB with lcms2, perceptual intent. Nothing changes for
// an empty, unreadable or sRGB profile (by its description), for a profile
// that is not an RGB one, or for grey images.
Status convertToSRGB(Image& image, std::string_view icc);

// Turns rows of CMYK in Adobe's inverted form (0 is full ink) into RGB:
// through the file's CMYK profile when it has one, otherwise R = C' x K' / 255
// and so on, where C' and K' are the stored (inverted) values.
class CMYKConverter {
 public:
  // `icc` may be empty; a profile that lcms2 cannot use as CMYK is ignored.
  explicit CMYKConverter(std::string_view icc);
  ~CMYKConverter();
  CMYKConverter(const CMYKConverter&) = delete;
  CMYKConverter& operator=(const CMYKConverter&) = delete;

  // `cmyk` holds 4 * width bytes, `rgb` receives 3 * width.
  void convert(const uint8_t* cmyk, uint8_t* rgb, uint32_t width) const;

 private:
  void* transform_ = nullptr;
};

}  // namespace converter

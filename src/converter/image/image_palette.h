// The fixed 256-colour Plan 9 palette and the reduction of any image to it
// with Floyd-Steinberg error diffusion.
#pragma once

#include "converter/image/image_raster.h"

#include <array>

namespace converter {

// The Plan 9 palette, index 0 black to index 255 white, all opaque.
const std::array<PaletteColor, 256>& plan9Palette();

// The entry that becomes the transparent one when an image needs it.
int plan9TransparentIndex();

// A Palette image of the same size holding the Plan 9 palette, the pixels
// chosen left to right, top to bottom as the nearest palette colour (squared
// distance over premultiplied red, green, blue and alpha) to the pixel plus
// its accumulated error, the error passed on 7/16 right, 3/16 below left,
// 5/16 below, 1/16 below right. When some pixel's alpha is below 128 (of
// 255), entry plan9TransparentIndex() becomes fully transparent, takes every
// such pixel (which passes no error on) and no other; alpha is then not
// diffused.
Image ditherToPlan9(const Image& image);

}  // namespace converter

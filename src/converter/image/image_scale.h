// Resampling: a picture scaled to fit a square, for icons.
#pragma once

#include "converter/image/image_raster.h"

namespace converter {

// An 8-bit RGBA image of `side` x `side` pixels: `image` scaled up or down
// (a triangle filter over premultiplied colour, as wide as the larger of a
// source and a target pixel) to fit inside while keeping its aspect ratio,
// centred (an odd spare pixel to the left and above) on transparent black.
Image fitOnTransparentSquare(const Image& image, uint32_t side);

}  // namespace converter

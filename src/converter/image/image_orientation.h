// Picture orientation: the Exif orientation tag read from a TIFF-structured
// block, and the turns and mirrors that bring the pixels upright.
#pragma once

#include "converter/image/image_raster.h"

#include <string_view>

namespace converter {

// The Orientation tag (0x0112) of IFD0 in `tiff`, a TIFF header and its
// directories as Exif stores them; 1 when absent, unreadable or out of range.
// An "Exif\0\0" prefix is skipped.
int exifOrientation(std::string_view tiff);

// Turns and mirrors the raster as orientation 2 to 8 asks, so that it shows
// upright with orientation 1; other values change nothing. Width and height
// trade places for 5 to 8.
void applyOrientation(Image& image, int orientation);

}  // namespace converter

// A picture that becomes a PDF page as it stands, its file the page's image
// stream: what a family that reads it (a JPEG, read by the image family)
// tells the one that lays out pages (the document family's page copier).
#pragma once

#include <cstdint>

namespace converter {

struct PagePicture {
  uint32_t width = 0, height = 0;  // in pixels, as stored
  uint32_t components = 3;         // 1: grey, 3: RGB
  double dpiX = 96, dpiY = 96;
  uint32_t rotate = 0;  // the page's turn clockwise, 0, 90, 180 or 270, to show it upright
};

}  // namespace converter

// PDF pages as pictures: each page drawn by poppler onto a cairo image
// surface in the decoders' child process (image_child.h), at --dpi (150) or
// to --resize's size, on white, and written by the image format table's
// encoders; --pages chooses the pages.
#pragma once

#include "converter/conversion/conversion.h"

#include <cstdint>
#include <optional>

namespace converter {

// The resolution pages are drawn at without --dpi.
inline constexpr double kPDFPageDPI = 150;
// The most pages one document is drawn into pictures.
inline constexpr uint32_t kMaxPDFPages = 1000;

// How a page is drawn: at `dpi`, or to the size `size` gives it.
struct PageDrawing {
  double dpi = kPDFPageDPI;
  std::optional<Geometry> size;
};

// The pixels a page of `width` x `height` points is drawn into and the
// scales from points to them. At a resolution, each side is rounded up (a
// letter page at 150 DPI: 1275 x 1650). A geometry fits the page inside W,
// xH or WxH, enlarging it too, as the page is drawn rather than resampled
// (the bound side exact, the other rounded, at least 1 pixel); WxH! is
// exactly that size; N% scales the size at the resolution. A size that is
// not a positive number gives 0 x 0.
struct PagePixels {
  double width = 0, height = 0;  // whole numbers, at most 1e12
  double scaleX = 0, scaleY = 0;
};
PagePixels pagePixels(double width, double height, const PageDrawing& drawing);

}  // namespace converter

// Resizing by --resize's geometry: the size a geometry gives a picture, and a
// Lanczos-3 resampler (separable, over premultiplied colour) to reach it.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/image/image_raster.h"

#include <utility>

namespace converter {

// The size `geometry` gives a `width` x `height` picture: W, xH and WxH fit
// inside keeping the aspect ratio and never enlarge (the bound side exact,
// the other rounded, at least 1); WxH! is exactly that size; N% scales both
// sides by N percent, rounded, at least 1 pixel.
std::pair<uint64_t, uint64_t> resizedSize(uint32_t width, uint32_t height, const Geometry& geometry);

// `image` resampled to `width` x `height` with a Lanczos-3 kernel (widened by
// the reduction when shrinking), in premultiplied alpha when it has alpha, at
// its own depth; a palette picture comes back as 8-bit RGBA. A size above the
// pixel bound is refused ("resize: image is too large: ...") before anything
// is allocated.
Expected<Image> resampleImage(const Image& image, uint64_t width, uint64_t height);

// resampleImage's work into `out`, allocated by the caller at the target
// size in the model and depth of `in` (not a palette). With `source`, each
// band of rows waits for the rows of `in` it reads (false, `out` unfinished,
// when the source fails); with `done`, the rows of `out` that are final,
// from the top, are published as they are (but never finish()).
bool resampleInto(const Image& in, Image& out, RowGate* source, RowGate* done);

// The picture at the size `geometry` gives it; the same picture, untouched,
// when that is its own size.
Expected<Image> resizeImage(Image image, const Geometry& geometry);

}  // namespace converter

// Reads arbitrary bytes as an SVG document with the bounds that run before
// librsvg draws: a document written anew must read back to itself, within
// the bounds and with the same filter steps.
#include "converter/image/image_svg_bounds.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Expected<converter::SVGBounds> bounds =
      converter::boundSVG(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!bounds || !bounds->clamped) return 0;
  Expected<converter::SVGBounds> again = converter::boundSVG(*bounds->clamped);
  if (!again || again->clamped || again->filterSteps != bounds->filterSteps) __builtin_trap();
  return 0;
}

// The bounds an SVG document is held to before librsvg draws it: what
// librsvg does not bound itself. Turbulence octaves past kMaxSVGOctaves add
// nothing a pixel can show and are clamped; the filter surfaces of a picture
// (librsvg gives every filter step one of the picture's size) are bounded by
// kMaxSVGFilterBytes.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace converter {

inline constexpr int kMaxSVGOctaves = 32;
inline constexpr uint64_t kMaxSVGFilterBytes = uint64_t{1} << 30;

struct SVGBounds {
  // The document with its out-of-bound values clamped, when any were;
  // it is then written anew from the parse (entities expanded, comments,
  // processing instructions and the document type left out).
  std::optional<std::string> clamped;
  // The most steps of any one filter of the document (0: no filter).
  int filterSteps = 0;
};

// Reads the document with the program's XML parser (internal entities
// expanded as librsvg expands them, nothing external loaded). Fails with
// the parser's error when it cannot read the document.
Expected<SVGBounds> boundSVG(std::string_view document);

// Refuses a picture of `width` x `height` whose filter steps would need more
// than kMaxSVGFilterBytes: "svg: filters too large: ...".
Status checkSVGFilters(const SVGBounds& bounds, uint64_t width, uint64_t height);

}  // namespace converter

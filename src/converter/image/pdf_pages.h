// PDF pages as pictures: each page drawn by poppler onto a cairo image
// surface in the decoders' child process (image_child.h), at 150 DPI on
// white, and written by the image format table's encoders.
#pragma once

#include <cstdint>

namespace converter {

// The resolution pages are drawn at.
inline constexpr double kPDFPageDPI = 150;
// The most pages one document is drawn into pictures.
inline constexpr uint32_t kMaxPDFPages = 1000;

}  // namespace converter

// What the HEIF and AVIF decoders need from the container before a library
// reads it: the size the file states for its picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace converter {

// The width and height in the first image spatial extents box ("ispe") of
// the file, or nothing. Read so that a picture too large for the pixel bound
// is refused by its stated size before a library allocates anything.
std::optional<std::pair<uint32_t, uint32_t>> statedImageSize(std::string_view file);

}  // namespace converter

// Pictures of several frames or pages and the targets that take them: an
// animation's frames (GIF, WebP, AVIF) or a TIFF's pages, all of them or
// those --pages chooses, as one animation, one multi-page TIFF, or one file
// a picture (NAME-P.EXT).
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"
#include "converter/image/image_format.h"
#include "converter/image/image_raster.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace converter {

// How long a TIFF page made a frame shows.
inline constexpr uint32_t kPageDelayMs = 1000;
// The pages of one conversion hold at most this many times the picture
// bound in all (each is read alone, so this bounds time, not memory).
inline constexpr uint64_t kPagePixelsFactor = 16;

// True when the picture `first` (the file's first frame or page, with the
// count) goes to `writer` whole as its first picture, as one picture: no
// --pages and a target of one picture (a TIFF is one for an animation), or
// --pages choosing picture 1 alone for such a target. `chosen` is what
// --pages chose (none: not given).
bool takesFirstOnly(const Image& first, const ImageFormat& writer, const std::optional<std::vector<uint32_t>>& chosen);

// Writes the pictures of the file `in` (from its start), whose first is
// `first` and whose reader is `reader`, to `writer` as job says: to a
// target that animates, one animation of the chosen frames (of the chosen
// pages, on a canvas of the largest, each shown kPageDelayMs); to tiff, one
// file of them a page; to another target, the one chosen to job.output, or
// one file a picture named by job.nameOutput("-P"), P from 1 zero-padded to
// the width of the last chosen number, all committed once every one is
// written. Every picture is resized as the settings say and gets the
// metadata fitted to it. Errors: the decoders' ("decoding image (gif):
// ...", "decoding image (tiff): tiff: pages are too large: more than N
// pixels in all"), "resizing image: ...", the encoders', "CODEC: N pages are chosen,
// one picture each; the output names one file".
Status writePictures(const Conversion& job, FILE* in, const Image& first, const ImageFormat& reader,
                     const ImageFormat& writer, const std::optional<std::vector<uint32_t>>& chosen,
                     const ImageMetadata& metadata);

}  // namespace converter

// Still-image conversion: decode in-process (by content, then by
// extension), encode PNG, JPEG, GIF, BMP and TIFF in-process, and hand WebP
// to cwebp and WebP, AVIF and ICO to ffmpeg.
#pragma once

#include "base/error.h"
#include "converter/image/image_raster.h"

#include <cstdio>
#include <string>

namespace converter {

// Converts the image `input` to `target` at `output`: decoded in-process,
// then encoded in-process or handed to an outside encoder.
Status convertImage(const std::string& input, const std::string& output, const std::string& target);

// Decodes by the file's content; `format` receives the name the content was
// recognised as ("" when none).
Expected<Image> decodeImage(FILE* in, std::string* format);

// The decoder named by the path's extension (.webp, .bmp, .tif, .tiff, in
// any case); other paths give "unable to decode image: PATH".
Expected<Image> tryDecodeImage(FILE* in, const std::string& input);

// WebP through cwebp when it is on the search path (a decoded image in a
// format cwebp cannot read goes to it as a temporary PNG); otherwise ffmpeg.
Status convertImageViaFFmpeg(const std::string& input, const std::string& output, const std::string& target,
                             const Image* decoded = nullptr);

}  // namespace converter

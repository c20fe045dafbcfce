// The EXIF and XMP an image input carries, read from its container (JPEG
// APP1 markers, PNG eXIf and iTXt chunks, WebP EXIF and XMP chunks, TIFF
// tags, HEIF and AVIF Exif and XMP items) and fitted to a target. Metadata
// never fails a conversion: what is malformed, too large or cannot be held
// is dropped with a warning ("metadata dropped: gif holds no EXIF").
#pragma once

#include "converter/image/image_raster.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace converter {

// The most an XMP packet read from an input holds.
inline constexpr size_t kMaxXMPBytes = size_t{1} << 20;
// The most a JPEG APP1 marker holds of an XMP packet, after its namespace.
inline constexpr size_t kMaxJPEGXMPBytes = 65533 - 29;

using MetadataWarn = std::function<void(std::string)>;

// The metadata of the file `in`, whose content was recognised as `format`
// ("jpeg", "png", "webp", "tiff", "avif", "heif"; others hold none here), as
// it stands; the stream is left at its start. An Exif block that is not
// sound or larger than kMaxExifBytes, or an XMP packet that is not text or
// larger than kMaxXMPBytes, is dropped with a warning through `warn`.
ImageMetadata readImageMetadata(FILE* in, std::string_view format, const MetadataWarn& warn);

// True when the target (a format's name: "jpeg", "png", "webp", "avif", "tiff") holds EXIF and XMP.
bool holdsMetadata(std::string_view target);

// The metadata as the target `target` takes it for a picture of `width` x
// `height`, upright: the Exif orientation 1 and the stated pixel sizes
// updated; an XMP packet larger than a JPEG marker holds is dropped for
// JPEG; a target that holds none gets none, with "metadata dropped: gif
// holds no EXIF" (and "... no XMP").
ImageMetadata fitMetadata(ImageMetadata metadata, std::string_view target, uint32_t width, uint32_t height,
                          const MetadataWarn& warn);

// The JPEG file `jpeg` without its APP1 markers (EXIF and XMP) and fill
// bytes before the first scan; everything else byte for byte. A file whose markers cannot be
// walked is given back as it is.
std::string jpegWithoutMetadata(std::string_view jpeg);

}  // namespace converter

// Exif blocks (a TIFF header and its directories, as Exif stores them) and
// the bounded walk of TIFF structures that checks them, patches them in place
// and moves their metadata directories between a block and a TIFF file.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace converter {

// The most an Exif block holds: what a JPEG APP1 marker takes after "Exif\0\0".
inline constexpr size_t kMaxExifBytes = 65533 - 6;

// True when `exif` starts with a TIFF header (either byte order) whose
// first directory's table lies wholly within it.
bool exifIsSound(std::string_view exif);

// In place: the Orientation of the first directory becomes 1, and the
// PixelXDimension and PixelYDimension of the Exif directory, where stated,
// become `width` and `height` (a SHORT too small for its value turns LONG).
// Entries that do not lie within the block are left alone.
void patchExif(std::string& exif, uint32_t width, uint32_t height);

// Reads `size` bytes at `offset` of a file into `out`; false past its end or on a read error.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string& out)>;

// The metadata of a TIFF file's first directory as an Exif block in the
// file's byte order: its descriptive tags (ImageDescription, Make, Model,
// Orientation, Software, DateTime, Artist, Copyright) and its Exif and GPS directories
// (with the Exif directory's interoperability one), each value read within
// bounds; entries that cannot be read are left out. Empty when it holds
// none of them but the orientation. The XMP packet (tag 700), when stated, goes to `xmp`.
std::string exifOfTIFF(const ReadAt& read, std::string* xmp);

// Adds to the TIFF file `file` (open for reading and writing) the metadata
// directories of the Exif block `exif` (as exifOfTIFF chooses them) and the
// XMP packet `xmp`: they and a new first directory holding the old one's
// entries besides them are appended, and the header points to it. Tags the
// file already states are kept as they are. Errors: "tiff: cannot add metadata".
Status addMetadataToTIFF(FILE* file, std::string_view exif, std::string_view xmp);

}  // namespace converter

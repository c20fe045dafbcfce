// Still-image conversion, all in-process: the input is decoded by its
// content (then by its extension) and encoded by the target's row of the
// format table.
#pragma once

#include "base/error.h"
#include "base/output_file.h"
#include "converter/conversion/conversion.h"
#include "converter/conversion/format_rows.h"
#include "converter/conversion/page_picture.h"
#include "converter/image/image_raster.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// Converts the image `job.input` to `job.target` at `job.output`, which takes
// its name only when the whole file has been written.
Status convertImage(const Conversion& job);

// Fills `file` (not committed) through `encode`, writing to a stream over
// its descriptor; a system error on the way is reported with the system's
// reason ("writing output: No space left on device").
Status encodeImageInto(files::OutputFile& file, const std::function<Status(FILE*)>& encode);

// Writes every page of the PDF `pdf` (the file's bytes) as `job.target`: a
// document of one page to job.output, of several to one file a page named
// by job.nameOutput("-P") (P from 1, zero-padded to the width of the last
// page's number), tiff to one multi-page file at job.output. Every file is
// committed only once all of them are written; each one written goes to
// job.wrote. Errors: the child's ("pdf: Document is encrypted"), "pdf: the
// document has N pages; at most 1000 are drawn", the encoders'.
Status writePDFPages(std::string_view pdf, const Conversion& job);

// The suffixes ("-01", "-02" ...) writePDFPages names its files by for the
// PDF file `path` drawn as `target` with `settings` (its page count asked
// of the child), so that a run can reserve them before it starts; none when
// it writes one file, when the document cannot tell (its conversion then
// says why), or when it is larger than 64 MiB (its pages are then named as
// it runs).
std::vector<std::string> pdfPageSuffixes(const std::string& path, std::string_view target, const Settings& settings);

// The JPEG file at `path` as a page of its own, when a turn of the page
// shows it upright (its Exif orientation 1, 3, 6 or 8) and it is grey or
// RGB; none otherwise (and for --strip or --page-size, which its own pdf
// target handles), or for a file that is no such JPEG.
std::optional<PagePicture> jpegAsPage(const std::string& path, const Settings& settings);

// Writes the animated PNG on descriptor `frames` as the video job.target at
// job.output, a frame every `tickMs`, `durationMs` long; the dispatch sets
// the video family's (convertFramesToVideo).
using VideoWriter = Status (*)(int frames, uint32_t tickMs, uint64_t durationMs, const Conversion& job);
void setVideoWriter(VideoWriter writer);

// True when pictures of `ext` (of several pages or frames: a TIFF's, an
// animation's) go to `target` one file each: a target of one picture (not
// tiff, not one that animates, not a video).
bool writesFilePerPicture(std::string_view ext, std::string_view target);

// The image format table as the catalogue check sees it.
FamilyFormats imageFamilyFormats();

// The extension of the image format whose signature `head` (the file's
// first bytes, at least 16 where the file has them) starts with, or "".
std::string_view imageExtensionByContent(std::string_view head);

// Decodes by the file's content; `format` receives the name the content was
// recognised as ("" when none).
Expected<Image> decodeImage(FILE* in, std::string* format);

// The decoder named by the path's extension (those of the formats read by
// extension too: .webp, .bmp, .tif, .tiff, .avif, .heic, .heif, .ico, .cur,
// .psd, .svg, in any case); other paths give "unable to decode image: PATH".
Expected<Image> tryDecodeImage(FILE* in, const std::string& input);

// The bytes the raster of the image at `path` takes once decoded, as its
// header claims them (pixels x channels x bytes a sample, before anything is
// decoded), so that work is planned by the memory a file needs rather than
// by its size on disk (SVG, HEIF and AVIF, decoded in a child: their
// stated size at 4 bytes a pixel three times over, for the child's raster
// and the copies of its reply); 0 when the header does not say (an unknown
// format) or when the decoder refuses the file without allocating
// (beyond the pixel bound, or too short for the data it claims).
uint64_t claimedImageBytes(const std::string& path);

}  // namespace converter

// Decoders whose libraries can abort or run away on hostile input (librsvg
// panics, assertions in libheif, libde265, libavif and aom, their aborts on
// a refused allocation) decode in a child process: this same executable
// started again (/proc/self/exe, so nothing a file or a folder supplies is
// run) with kImageChildFlag, under memory, processor-time and wall-time
// limits. An abort, a signal or a limit ends the child and fails that file
// alone with "CODEC: ..."; the program and the rest of a batch go on. The file
// goes in and the decoded image (or the decoder's error, kind and all) comes
// back through one memory file, the child's standard input.
#pragma once

#include "base/error.h"
#include "converter/image/image_animation.h"
#include "converter/image/image_raster.h"
#include "converter/image/pdf_pages.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace converter {

inline constexpr std::string_view kImageChildFlag = "--quarvel-internal-image-decoder";

// Decodes the stream (from its start, at most `maxFileSize` bytes) with the
// in-process decoder of `codec` ("svg", "heif" or "avif") in a child process.
// Errors: the decoder's own; "CODEC: took longer than N s"; "CODEC: out of
// memory"; "CODEC: decoding failed: REASON" ("svg: rendering failed:
// REASON"), the reason a panic's message or the signal that ended the child.
Expected<Image> decodeInChild(std::string_view codec, FILE* in, size_t maxFileSize);

// Every frame of an animation, decoded as decodeInChild decodes a picture
// (codec "avif"); the reply holds every frame, its delay and the loop count,
// bounded as checkAnimationSize bounds them before any is allocated here.
Expected<Animation> decodeAnimationInChild(std::string_view codec, FILE* in, size_t maxFileSize);

// Draws page `page` (from 1) of the PDF `pdf` as `drawing` says in a child
// process, as decodeInChild decodes; `pages` receives the document's page
// count, on failure too when the document could be opened.
// Errors as decodeInChild's, "pdf: REASON" with poppler's reason for a
// document it cannot open.
Expected<Image> renderPDFPageInChild(std::string_view pdf, uint32_t page, const PageDrawing& drawing, uint32_t* pages);

// Draws the SVG file of the stream as vector PDF pages at `output` (a file
// the caller removes on failure) in a child process, as decodeInChild
// decodes: one page of the drawing's size, or the `pageSize` page ("a4",
// "letter"; "" for none) with the drawing fitted and centred. Errors as
// decodeInChild's.
Status drawSVGAsPDFInChild(FILE* in, size_t maxFileSize, const std::string& output, std::string_view pageSize);

// The in-process decoders the child runs; the program itself calls
// decodeSVG, decodeHEIF, decodeAVIF and decodeAVIFAnimation, which go
// through the child.
Expected<Image> renderSVG(FILE* in);
Expected<Image> decodeHEIFInProcess(FILE* in);
Expected<Image> decodeAVIFInProcess(FILE* in);
Expected<Animation> decodeAVIFAnimationInProcess(FILE* in);
Expected<Image> renderPDFPageInProcess(FILE* in, uint32_t page, const PageDrawing& drawing, uint32_t* pages);
Status drawSVGAsPDFInProcess(FILE* in, const std::string& output, std::string_view pageSize);

}  // namespace converter

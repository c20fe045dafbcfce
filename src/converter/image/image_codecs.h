// The in-process image codecs. Decoders read from a stream positioned at
// the file's start and refuse images above kMaxImagePixels before they
// allocate; errors name the codec ("gif: ..."). Encoders write the whole
// file to the stream; the caller flushes and closes it.
#pragma once

#include "base/error.h"
#include "converter/image/image_animation.h"
#include "converter/image/image_raster.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace converter {

// The format a file's first bytes announce: "png", "jpeg", "gif", "bmp",
// "tiff", "webp", "heif", "avif", "psd", "ico", "svg", or "" when none
// matches. 256 bytes are enough.
std::string_view recognizeImageFormat(std::string_view head);

Expected<Image> decodePNG(FILE* in);
// Decodes into `image`; with a gate, calls start() once the raster is
// allocated and publishes rows as they become final (but never finish()).
Status decodePNGInto(FILE* in, Image& image, RowGate* gate);
// The streaming decoder alone, which decodePNGInto falls back on for every
// file its whole-file path does not take; both give the same result.
Status decodePNGStreamedInto(FILE* in, Image& image, RowGate* gate);
Expected<Image> decodeJPEG(FILE* in);
// Decoded at 1/`denominator` of its size (2, 4 or 8; others: full size) by
// libjpeg-turbo's scaled transform, each side rounded up, then turned upright.
Expected<Image> decodeJPEGAtScale(FILE* in, int denominator);
// The same into `image`; with a gate, calls start() once the raster is
// allocated and publishes rows as they are decoded, or, when the whole
// picture is turned or converted to sRGB afterwards, all of them at the end
// (but never finish()).
Status decodeJPEGInto(FILE* in, int denominator, Image& image, RowGate* gate);
// The largest of 8, 4 and 2 at which a `width` x `height` JPEG decodes to at
// least `toWidth` x `toHeight` (each side rounded up), else 1.
int jpegScaleFor(uint64_t width, uint64_t height, uint64_t toWidth, uint64_t toHeight);
// What a JPEG's header states, read without decoding its data.
struct JPEGHeader {
  uint32_t width = 0, height = 0;
  int components = 0;
  double dpiX = 0, dpiY = 0;  // 0: not stated
  int orientation = 1;        // Exif's, 1 to 8
};
Expected<JPEGHeader> readJPEGHeader(FILE* in);
// One PDF page of the picture, losslessly, at 96 DPI: a page of its size, or
// the --page-size page (a4, letter) with the picture fitted and centred.
Status encodePDF(const Image& image, FILE* out, const Settings& settings);
// `count` such pages in one document, page(i) asked for each in turn (its
// error ends the file).
Status encodePDFPages(size_t count, const std::function<Expected<Image>(size_t)>& page, FILE* out,
                      const Settings& settings);
// The SVG file of the stream as a vector PDF page at `output` (drawn in the
// decoders' child, the file removed by the caller on failure): the
// drawing's size at 96 DPI, or the --page-size page with it fitted and centred.
Status drawSVGAsPDF(FILE* in, const std::string& output, const Settings& settings);
// One PDF page whose picture is the JPEG file `jpeg` as it stands, at its
// stated resolution (else 96 DPI), the page turned as its Exif orientation
// says, on the --page-size page as encodePDF puts it.
Status encodeJPEGAsPDF(std::string_view jpeg, const JPEGHeader& header, FILE* out, const Settings& settings);
// The first frame, with the count of frames (at most kMaxImageFrames, or an error).
Expected<Image> decodeGIF(FILE* in);
Expected<Image> decodeBMP(FILE* in);
// The first page, with the count of pages (at most kMaxImageFrames, or an error).
Expected<Image> decodeTIFF(FILE* in);
// The pages of a TIFF read one by one through one open handle (libtiff
// finds a page by number without walking the chain again).
class TIFFPages {
 public:
  // Fails as decodeTIFF does on a file it cannot open or one of too many pages.
  static Expected<std::unique_ptr<TIFFPages>> open(FILE* in);
  ~TIFFPages();
  uint32_t count() const;
  // Page `page` (from 1), decoded as decodeTIFF decodes the first.
  Expected<Image> page(uint32_t page);
  // The pixels page `page` (from 1) states it holds, read from its directory alone.
  Expected<uint64_t> pixels(uint32_t page);

 private:
  TIFFPages() = default;
  struct State;
  std::unique_ptr<State> state_;
};
// A still image, or an animation's first frame with the count of frames.
Expected<Image> decodeWebP(FILE* in);
// The primary image (HEIC and other HEIF files). In the decoders' child process (image_child.h).
Expected<Image> decodeHEIF(FILE* in);
// The first frame, with the count of frames. In the decoders' child process.
Expected<Image> decodeAVIF(FILE* in);
// Rendered at the document's size at 96 DPI (a viewBox alone gives it;
// neither: 512 x 512). In the decoders' child process.
Expected<Image> decodeSVG(FILE* in);
// The merged picture.
Expected<Image> decodePSD(FILE* in);
// The largest, then deepest entry; also CUR.
Expected<Image> decodeICO(FILE* in);

// Every frame of an animated GIF, composed as its disposal methods and
// transparency say; the frames are counted and bounded (checkAnimationSize)
// first. Frames after damage in the file are dropped, as a viewer does.
Expected<Animation> decodeGIFAnimation(FILE* in);
// Every frame of an animated WebP, as libwebp's animation decoder composes them.
Expected<Animation> decodeWebPAnimation(FILE* in);
// Every frame of an AVIF image sequence with its duration, counted and
// bounded first; in the decoders' child process, which replies with them all.
Expected<Animation> decodeAVIFAnimation(FILE* in);

// The colour type follows the image; an opaque image with alpha is written without it.
Status encodePNG(const Image& image, FILE* out);
// The same, but an image with alpha keeps it even when it is opaque.
Status encodePNGWithAlpha(const Image& image, FILE* out);
// Baseline JPEG at `quality`; alpha is composed over black. With a gate,
// waits for each row to be decoded (and fails if decoding does).
// Pictures of kBandedJPEGPixels and more are encoded in bands on every
// processor when there are four or more (encodeJPEGInBands), others row by
// row (encodeJPEGInRows); both write the same bytes.
Status encodeJPEG(const Image& image, FILE* out, int quality, RowGate* gate = nullptr);
inline constexpr uint64_t kBandedJPEGPixels = uint64_t{1} << 21;
Status encodeJPEGInRows(const Image& image, FILE* out, int quality, RowGate* gate = nullptr);
// Bands of rows turned into coefficients on up to `workers` threads while one entropy-codes them in order.
Status encodeJPEGInBands(const Image& image, FILE* out, int quality, RowGate* gate, unsigned workers);
// One frame; an image that is not paletted with at most 256 colours is
// reduced to the Plan 9 palette with Floyd-Steinberg error diffusion.
Status encodeGIF(const Image& image, FILE* out);
// 8-bit paletted for palette and grey images, 24-bit for opaque colour,
// 32-bit with an alpha mask otherwise; rows bottom-up.
Status encodeBMP(const Image& image, FILE* out);
// Deflate compression (code 8), no predictor, one page. `out` must be open for reading and writing.
Status encodeTIFF(const Image& image, FILE* out);
// `count` pages in one file, page(i) asked for each in turn (its error ends
// the file); with `only`, that image is written instead, once.
Status encodeTIFFPages(size_t count, const std::function<Expected<Image>(size_t)>& page, FILE* out,
                       const Image* only = nullptr);
// Lossy at `quality` (libwebp's 0 to 100), or lossless with the colours of
// transparent pixels kept; libwebp's defaults otherwise; at most 16383 pixels a side.
Status encodeWebP(const Image& image, FILE* out, int quality = 90, bool lossless = false);
// An animated WebP (libwebp's animation encoder), each frame as encodeWebP would encode it.
Status encodeWebPAnimation(const Animation& animation, FILE* out, int quality = 90, bool lossless = false);
// An animated GIF of full-canvas frames, each with its own palette (its
// colours, or Plan 9 as encodeGIF reduces), its delay in hundredths of a
// second and, where the animation does not play once, a NETSCAPE2.0 loop count.
Status encodeGIFAnimation(const Animation& animation, FILE* out);
// An animated PNG of full-canvas frames (each as encodePNGWithAlpha writes
// it, so all frames must share a pixel model), each frame's delay in
// thousandths of a second (hundredths above 65.535 s), and the loop count.
Status encodeAPNG(const Animation& animation, FILE* out);
inline constexpr int kJPEGQuality = 92;  // the JPEG writer's quality without --quality
inline constexpr int kAVIFSpeed = 6;
inline constexpr int kAVIFMinQuantizer = 16;
inline constexpr int kAVIFMaxQuantizer = 28;
// aom at kAVIFSpeed on every core, 8-bit 4:2:0, quantizers `minQuantizer`
// to `maxQuantizer` (of 0 to 63), alpha lossless. With `lossless`, 4:4:4 in
// the identity matrix at quantizer 0, so the pixels come back exactly.
Status encodeAVIF(const Image& image, FILE* out, int minQuantizer = kAVIFMinQuantizer,
                  int maxQuantizer = kAVIFMaxQuantizer, bool lossless = false);
// An AVIF image sequence at a timescale of 1000 a second, each frame as
// encodeAVIF would encode it. libavif writes no loop count: the sequence repeats.
Status encodeAVIFAnimation(const Animation& animation, FILE* out, int minQuantizer = kAVIFMinQuantizer,
                           int maxQuantizer = kAVIFMaxQuantizer, bool lossless = false);
struct AVIFQuantizers {
  int min, max;
};
// --quality N as AVIF's quantizers (0 best, 63 worst): max = (100 - N) * 63 /
// 100 and min = max * 16 / 28, each rounded; N = 56 gives today's 16 and 28.
constexpr AVIFQuantizers avifQuantizersFor(int quality) {
  const int max = ((100 - quality) * 63 * 2 + 100) / 200;
  return AVIFQuantizers{(max * 16 * 2 + 28) / 56, max};
}
// One 256 x 256 PNG entry of 32 bits: the picture fitted inside, centred on transparency.
Status encodeICO(const Image& image, FILE* out);

}  // namespace converter

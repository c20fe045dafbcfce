// The decoded image as the in-process codecs share it: a raster in the pixel
// model its decoder produced, and the row conversions the encoders need.
#pragma once

#include "base/error.h"

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

enum class PixelModel { Gray, GrayAlpha, RGB, RGBA, Palette };

struct PaletteColor {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The metadata an image carries from its input to its output: an Exif
// block (a TIFF header and its directories, without the "Exif\0\0" of a
// JPEG marker) and an XMP packet, each empty when absent. Encoders that can
// hold them write them as given; what is given has been checked and fitted
// to the target (image_metadata.h).
struct ImageMetadata {
  std::string exif;
  std::string xmp;
  bool empty() const { return exif.empty() && xmp.empty(); }
};

// Images above this many pixels are refused before anything is allocated.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

struct Image {
  PixelModel model = PixelModel::RGB;
  // Bits per sample: 8, or 16 for the models other than Palette.
  int depth = 8;
  uint32_t width = 0;
  uint32_t height = 0;
  // Rows top to bottom without padding; 16-bit samples in host byte order;
  // a Palette pixel is one byte, an index into `palette`.
  std::vector<uint8_t> pixels;
  std::vector<PaletteColor> palette;
  // The decoder that produced it: "png", "jpeg", "gif", "bmp", "tiff" or "webp".
  std::string format;
  // How many frames (of an animation) or pages (of a TIFF, `paged`) the file
  // holds; the raster is the first of them.
  uint32_t frames = 1;
  bool paged = false;
  // Written by the encoders that hold it; decoders leave it empty.
  ImageMetadata metadata;

  size_t channels() const;
  size_t bytesPerPixel() const { return channels() * (depth / 8); }
  size_t rowBytes() const { return bytesPerPixel() * width; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + size_t{y} * rowBytes(); }
  uint8_t* row(uint32_t y) { return pixels.data() + size_t{y} * rowBytes(); }
  bool hasAlpha() const;
};

// Files of more frames or pages than this are refused; the count is read
// before any frame past the first is decoded.
inline constexpr uint32_t kMaxImageFrames = 10000;

// Hands decoded rows from a decoding thread to an encoding one: the decoder
// publishes how many rows (from the top) are final and then finishes; the
// encoder waits for the rows it needs.
class RowGate {
 public:
  // The image's size and model are set and its raster allocated; no row is final yet.
  void start() { publish(0); }
  void publish(uint32_t rows);
  // Decoding ended: every row is final when `ok`, else the rest never will be.
  void finish(bool ok);
  // Waits until `rows` rows are final (true) or decoding failed first (false).
  bool waitFor(uint32_t rows);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool done_ = false;
  bool ok_ = false;
  uint32_t rows_ = 0;
};

// Lowers the bound below kMaxImagePixels (fuzzing, where huge legal rasters
// only slow the search down). Not for use while images are being decoded.
void setImagePixelLimit(uint64_t limit);
// The bound in force: kMaxImagePixels unless lowered.
uint64_t imagePixelLimit();

// Refuses an empty image or one above the bound, naming the codec
// ("png: image is too large: 100000 x 100000 pixels (at most 268435456)").
Status checkImageSize(std::string_view codec, uint64_t width, uint64_t height);

// Called with each picture size checkImageSize lets through; the decoders'
// child process sets one to narrow its memory to the picture the file states.
// Not for use while images are being decoded.
using SizeCheckedHook = void (*)(uint64_t width, uint64_t height);
void setSizeCheckedHook(SizeCheckedHook hook);

// The most a deflate stream expands: 1032 to one.
inline constexpr uint64_t kDeflateRatio = 1032;

// Refuses a picture whose header claims `stored` bytes of pixel data when the
// file holds only `available` bytes and its data expands at most `ratio` to
// one, before anything of that size is allocated: "CODEC: file too short for
// W x H pixels (N bytes)".
Status checkDataFits(std::string_view codec, uint64_t width, uint64_t height, uint64_t stored, uint64_t available,
                     uint64_t ratio);

// The size of the file behind a stream, from its descriptor or by seeking
// (the stream is left where it was); -1 when it cannot be told.
int64_t streamSize(FILE* in);

// Sets the size and model and allocates the raster, after checkImageSize.
Status allocateImage(Image& image, std::string_view codec, uint64_t width, uint64_t height, PixelModel model,
                     int depth);

// As allocateImage, but the raster is only reserved (address space, no page
// of it touched) and holds no row yet: a decoder grows it with growImage as
// its data arrives, so a file that ends early never costs the whole raster.
Status reserveImage(Image& image, std::string_view codec, uint64_t width, uint64_t height, PixelModel model,
                    int depth);

// Makes the first `rows` rows of a reserved raster exist (zeroed); never shrinks it.
void growImage(Image& image, uint32_t rows);

// The whole stream into `data`, refusing more than `limit` bytes with
// "CODEC: file is too large" and a read error with "CODEC: read failed".
Status readStream(FILE* in, std::string_view codec, std::string& data, size_t limit = size_t{1} << 30);

// The image as 8-bit RGBA rows without padding, not premultiplied.
std::vector<uint8_t> toRGBA8(const Image& image);

// Row `y` as 8-bit RGBA (4 * width bytes), not premultiplied.
void rowToRGBA8(const Image& image, uint32_t y, uint8_t* out);

// True when no pixel is less than fully opaque.
bool isOpaque(const Image& image);

}  // namespace converter

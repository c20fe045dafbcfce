/*
 * Provides what the codecs share around a raster: size checks made before memory is taken, a gate
 * that hands finished rows between threads, stream reading, and conversion of any pixel model to
 * 8-bit RGBA. Both allocateImage and reserveImage go through checkImageSize first, so a raster's
 * byte count is computed only from a bounded size. The pixel bound and the size hook are plain
 * file-wide variables without a lock, so they have to be set before threads start decoding.
 */
#include "converter/image/image_raster.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace converter {

size_t Image::channels() const {
  switch (model) {
    case PixelModel::Gray: return 1;
    case PixelModel::GrayAlpha: return 2;
    case PixelModel::RGB: return 3;
    case PixelModel::RGBA: return 4;
    case PixelModel::Palette: return 1;
  }
  return 1;
}

// For a palette the answer comes from the colour table alone, so a translucent entry counts even
// if no pixel uses it; isOpaque looks at the pixels instead.
bool Image::hasAlpha() const {
  if (model == PixelModel::GrayAlpha || model == PixelModel::RGBA) return true;
  if (model == PixelModel::Palette) {
    for (const PaletteColor& c : palette) {
      if (c.a != 255) return true;
    }
  }
  return false;
}

namespace {

uint64_t pixelLimit = kMaxImagePixels;

}  // namespace

// A limit above the compile-time maximum is clamped to it, so passing kMaxImagePixels restores the
// default.
void setImagePixelLimit(uint64_t limit) { pixelLimit = limit < kMaxImagePixels ? limit : kMaxImagePixels; }

uint64_t imagePixelLimit() { return pixelLimit; }

void RowGate::publish(uint32_t rows) {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    // The count is overwritten, not maximised, so a publisher must pass counts that never go down.
    rows_ = rows;
  }
  changed_.notify_all();
}

void RowGate::finish(bool ok) {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    ok_ = ok;
  }
  changed_.notify_all();
}

bool RowGate::waitFor(uint32_t rows) {
  std::unique_lock lock(mutex_);
  // started_ makes waitFor(0) block until start(), which is how a waiter learns that the image's
  // size and raster are set.
  changed_.wait(lock, [&] { return done_ || (started_ && rows_ >= rows); });
  // Once finished, the outcome decides alone: after a failure even rows that were already
  // published give false.
  if (done_) return ok_;
  return true;
}

namespace {
SizeCheckedHook sizeChecked = nullptr;
}  // namespace

void setSizeCheckedHook(SizeCheckedHook hook) { sizeChecked = hook; }

Status checkImageSize(std::string_view codec, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return errorf("{}: image has no pixels ({} x {})", codec, width, height);
  // Testing each side first keeps the product from overflowing: both factors are then at most
  // 2^28, the product at most 2^56.
  if (width > pixelLimit || height > pixelLimit || width * height > pixelLimit) {
    return kindError(ErrorKind::kTooLarge, "{}: image is too large: {} x {} pixels (at most {})", codec, width, height, pixelLimit);
  }
  if (sizeChecked) sizeChecked(width, height);
  return {};
}

Status checkDataFits(std::string_view codec, uint64_t width, uint64_t height, uint64_t stored, uint64_t available,
                     uint64_t ratio) {
  // Pictures of up to a MiB are never refused by the bound: allocating them costs nothing.
  constexpr uint64_t kSlack = uint64_t{1} << 20;
  // The first test also keeps the subtraction from wrapping; the rest is a division rounded up.
  // With 3 MiB stored and a ratio of 1032, (2097152 + 1031) / 1032 asks for at least 2033 bytes.
  // The ratio must not be zero.
  if (stored <= kSlack || available >= (stored - kSlack + ratio - 1) / ratio) return {};
  return kindError(ErrorKind::kBadInput, "{}: file too short for {} x {} pixels ({} bytes)", codec, width, height,
                   available);
}

int64_t streamSize(FILE* in) {
  struct stat st{};
  const int fd = ::fileno(in);
  // Only a regular file's st_size is used; a stream without a descriptor, such as one from
  // fmemopen, goes on to the seek below.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  const off_t here = ftello(in);
  if (here < 0 || fseeko(in, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(in);
  fseeko(in, here, SEEK_SET);
  return end;
}

Status allocateImage(Image& image, std::string_view codec, uint64_t width, uint64_t height, PixelModel model,
                     int depth) {
  QV_TRY(checkImageSize(codec, width, height));
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.model = model;
  image.depth = depth;
  // rowBytes() reads width, model and depth, so they must be set before this line.
  image.pixels.assign(image.rowBytes() * image.height, 0);
  return {};
}

Status reserveImage(Image& image, std::string_view codec, uint64_t width, uint64_t height, PixelModel model,
                    int depth) {
  QV_TRY(checkImageSize(codec, width, height));
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.model = model;
  image.depth = depth;
  image.pixels.clear();
  image.pixels.reserve(image.rowBytes() * image.height);
  return {};
}

void growImage(Image& image, uint32_t rows) {
  // Rows past the height are capped, so growth stays within the reserved capacity and pointers
  // into the raster remain valid.
  const size_t bytes = image.rowBytes() * std::min(rows, image.height);
  if (bytes > image.pixels.size()) image.pixels.resize(bytes);
}

void rowToRGBA8(const Image& image, uint32_t y, uint8_t* out) {
  const uint8_t* in = image.row(y);
  const uint32_t w = image.width;
  if (image.model == PixelModel::Palette) {
    for (uint32_t x = 0; x < w; ++x) {
      // An index past the end of the palette becomes opaque black; isOpaque counts such pixels as
      // opaque to match.
      PaletteColor c = in[x] < image.palette.size() ? image.palette[in[x]] : PaletteColor{0, 0, 0, 255};
      out[4 * x] = c.r;
      out[4 * x + 1] = c.g;
      out[4 * x + 2] = c.b;
      out[4 * x + 3] = c.a;
    }
    return;
  }
  const size_t ch = image.channels();
  auto sample = [&](size_t i) -> uint8_t {
    if (image.depth == 16) {
      uint16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      // Adding half the divisor rounds to nearest: 32768 gives 8388607 / 65535 = 128, and 65535
      // gives 255. The sum fits in 32 bits.
      return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535);
    }
    return in[i];
  };
  for (uint32_t x = 0; x < w; ++x) {
    size_t i = x * ch;
    uint8_t* o = out + 4 * x;
    switch (image.model) {
      case PixelModel::Gray: o[0] = o[1] = o[2] = sample(i); o[3] = 255; break;
      case PixelModel::GrayAlpha: o[0] = o[1] = o[2] = sample(i); o[3] = sample(i + 1); break;
      case PixelModel::RGB: o[0] = sample(i); o[1] = sample(i + 1); o[2] = sample(i + 2); o[3] = 255; break;
      case PixelModel::RGBA:
        o[0] = sample(i); o[1] = sample(i + 1); o[2] = sample(i + 2); o[3] = sample(i + 3);
        break;
      case PixelModel::Palette: break;
    }
  }
}

bool isOpaque(const Image& image) {
  if (image.model == PixelModel::Palette) {
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      if (image.pixels[i] < image.palette.size() && image.palette[image.pixels[i]].a != 255) return false;
    }
    return true;
  }
  if (image.model != PixelModel::GrayAlpha && image.model != PixelModel::RGBA) return true;
  const size_t ch = image.channels();
  const size_t n = size_t{image.width} * image.height;
  if (image.depth == 16) {
    for (size_t i = 0; i < n; ++i) {
      uint16_t a;
      // Alpha is the last sample of a pixel: for RGBA pixel 2 that is sample 11, at byte 22.
      std::memcpy(&a, image.pixels.data() + 2 * (i * ch + ch - 1), 2);
      if (a != 0xffff) return false;
    }
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    if (image.pixels[i * ch + ch - 1] != 255) return false;
  }
  return true;
}

Status readStream(FILE* in, std::string_view codec, std::string& data, size_t limit) {
  data.clear();
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    data.append(buffer, n);
    // Tested after appending, so data can pass the limit by up to one buffer before the refusal;
    // exactly the limit is accepted.
    if (data.size() > limit) return kindError(ErrorKind::kTooLarge, "{}: file is too large", codec);
  }
  if (std::ferror(in)) return errorf("{}: read failed", codec);
  return {};
}

std::vector<uint8_t> toRGBA8(const Image& image) {
  std::vector<uint8_t> out(size_t{image.width} * 4 * image.height);
  for (uint32_t y = 0; y < image.height; ++y) rowToRGBA8(image, y, out.data() + size_t{y} * image.width * 4);
  return out;
}

}  // namespace converter

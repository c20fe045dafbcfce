// TIFF through libtiff: the first page when reading, or any page by number; Deflate without a
// predictor when writing. libtiff's messages are kept, never printed.
#include "converter/image/image_codecs.h"
#include "converter/image/image_color.h"
#include "converter/image/image_exif.h"
#include "converter/image/image_orientation.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <string>

namespace converter {

namespace {

// The file is borrowed from the caller. libtiff holds the address of this struct both as its
// client handle and as the target of its errors, so it must stay in place and outlive the TIFF.
struct Stream {
  FILE* file;
  std::string error;
};

tsize_t readProc(thandle_t h, tdata_t buffer, tsize_t size) {
  // At the end of the file fread returns fewer bytes than asked, and libtiff sees the short count
  // as a failed read.
  return static_cast<tsize_t>(std::fread(buffer, 1, static_cast<size_t>(size), static_cast<Stream*>(h)->file));
}
tsize_t writeProc(thandle_t h, tdata_t buffer, tsize_t size) {
  return static_cast<tsize_t>(std::fwrite(buffer, 1, static_cast<size_t>(size), static_cast<Stream*>(h)->file));
}
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  FILE* f = static_cast<Stream*>(h)->file;
  // The offset is unsigned; above INT64_MAX it would turn negative as an off_t, so it is refused
  // with -1, the value libtiff takes for a failed seek.
  if (offset > toff_t(INT64_MAX)) return toff_t(-1);
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return toff_t(-1);
  return static_cast<toff_t>(ftello(f));
}
// TIFFClose calls this, but the FILE is the caller's to close.
int closeProc(thandle_t) { return 0; }
// Finds the size by seeking to the end, then goes back to where the stream was, because libtiff
// counts on its position. decodeDirectory calls it directly as well.
toff_t sizeProc(thandle_t h) {
  FILE* f = static_cast<Stream*>(h)->file;
  off_t here = ftello(f);
  fseeko(f, 0, SEEK_END);
  off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return static_cast<toff_t>(end);
}
// Returning 0 says that the file cannot be mapped, so libtiff reads through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Keeps the first message, since later ones often just follow from it, cut to the 511 characters
// that fit. Returning 1 tells libtiff that the message is dealt with, so its global handler does
// not print it.
int keepError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* stream = static_cast<Stream*>(user);
  if (stream->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    stream->error = text;
  }
  return 1;
}
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Handle {
  TIFF* tif = nullptr;
  // Closes the TIFF on each early return. The pointer is null when opening failed, or when
  // encodeTIFFPages has taken it out to close it itself.
  ~Handle() {
    if (tif) TIFFClose(tif);
  }
};

TIFF* openTIFF(Stream& stream, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Caps a single allocation inside libtiff at 1 GiB, so a size claimed in a damaged file cannot
  // ask for more at one time.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 30);
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &stream);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
  TIFF* tif = TIFFClientOpenExt("image", mode, &stream, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc, options);
  // libtiff has copied the settings into the handle by now, so the options can go whether or not
  // opening succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

// The fallback is used only when libtiff left no message of its own.
Error tiffError(const Stream& stream, std::string_view fallback) {
  return errorf("tiff: {}", stream.error.empty() ? fallback : std::string_view(stream.error));
}

void unpremultiply(Image& image) {
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    uint8_t* p = &image.pixels[i];
    // Zero alpha would divide by zero, and full alpha changes nothing.
    if (p[3] == 0 || p[3] == 255) continue;
    // Adding half the alpha rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128
    // = 128. A colour above its alpha, which a file may hold, would exceed a byte, as 200 at alpha
    // 100 gives 510, so it is held at 255.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::min(255, (p[k] * 255 + p[3] / 2) / p[3]));
  }
}

// Stripped, interleaved 8- or 16-bit grey, RGB and 8-bit palette images are
// read as they are stored; everything else goes through libtiff's RGBA reader.
Status readNative(TIFF* tif, const Stream& stream, Image& image, uint16_t photometric, uint16_t bps, uint16_t spp,
                  bool associated) {
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // A missing tag reads as the largest 32-bit number, which becomes one strip of full height. Zero
  // must be replaced too, or the loop below would never advance.
  if (rowsPerStrip == 0 || rowsPerStrip > image.height) rowsPerStrip = image.height;
  const size_t rowBytes = image.rowBytes();
  const uint32_t strips = TIFFNumberOfStrips(tif);
  for (uint32_t s = 0, y = 0; y < image.height; ++s, y += rowsPerStrip) {
    if (s >= strips) return Error("tiff: missing strips");
    // The last strip may hold fewer rows: at 100 rows in strips of 32 it has 4.
    const uint32_t rows = std::min(rowsPerStrip, image.height - y);
    const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
    // Growing strip by strip means that memory follows the data actually read, not the height
    // claimed. It must come before image.row(y), which points into the rows just added.
    growImage(image, y + rows);
    tmsize_t got = TIFFReadEncodedStrip(tif, s, image.row(y), want);
    if (got < 0) return tiffError(stream, "cannot read strip");
    // A strip that decodes to less than its rows is an error, so no row is left partly filled.
    if (got < want) return errorf("tiff: strip {} is short", s);
  }
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    // decodeDirectory lets white-is-zero images in here only with one 8-bit sample, so inverting
    // single bytes is enough: 10 becomes 245.
    for (size_t i = 0; i < image.pixels.size(); i += spp) image.pixels[i] = static_cast<uint8_t>(255 - image.pixels[i]);
  }
  if (photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return Error("tiff: palette image without a colour map");
    image.palette.resize(256);
    // The colour map has 16 bits a channel and, at 8 bits per pixel, 256 entries. The high byte is
    // kept, which undoes the factor of 257 in writeDirectory: 51400 >> 8 is 200.
    for (int i = 0; i < 256; ++i) image.palette[i] = {uint8_t(r[i] >> 8), uint8_t(g[i] >> 8), uint8_t(b[i] >> 8), 255};
  }
  if (associated && bps == 8 && spp == 4) unpremultiply(image);
  return {};
}

// The most each compression expands its data, generously: raw data one to
// one, PackBits 128 bytes from 2, deflate 1032 to one, and a bound for LZW,
// JPEG and the rest that no real picture comes near.
uint64_t expansionOf(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return kDeflateRatio;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    // One to one works for fax data because decodeDirectory measures it by the least its rows can
    // take, height / 8 bytes, and not by its unpacked size.
    case COMPRESSION_CCITTFAX4: return 1;
    default: return uint64_t{1} << 16;
  }
}

// The pages of the file, which libtiff counts by following the chain of
// directories, refusing one that loops; a chain it cannot follow to its end
// counts the pages found before the break.
uint32_t pageCount(TIFF* tif) {
  const uint64_t pages = TIFFNumberOfDirectories(tif);
  // One more than the limit is let through so that countPages can tell too many pages from just
  // enough, and the clamp also makes the count fit 32 bits. At least one page is always reported.
  return static_cast<uint32_t>(std::clamp<uint64_t>(pages, 1, kMaxImageFrames + uint64_t{1}));
}

// The first page decoded, the count of all of them set (and bounded).
Status countPages(TIFF* tif, Image& image) {
  // Sets only the page fields and leaves the pixels alone, so it serves both a decoded image and
  // the empty one in TIFFPages::open.
  image.frames = pageCount(tif);
  image.paged = true;
  if (image.frames > kMaxImageFrames) return errorf("tiff: more than {} pages", kMaxImageFrames);
  return {};
}

// The current directory's picture, upright.
Expected<Image> decodeDirectory(Handle& h, Stream& stream) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &height)) {
    return Error("tiff: image size missing");
  }
  // The size is checked before the sums and allocations below rely on it.
  QV_TRY(checkImageSize("tiff", width, height));
  uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, photometric = 0;
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLEFORMAT, &format);
  // This tag has no default in libtiff, so its absence has to be remembered; without it the image
  // is not read natively.
  const bool hasPhotometric = TIFFGetField(h.tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool associated = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  // The data the header claims must fit in the file, as far as its compression can expand.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_COMPRESSION, &compression);
  // Rows are rounded up to whole bytes before they are multiplied: 10 one-bit pixels take (10 + 7)
  // / 8 = 2 bytes, so 3 rows take 6. The 64-bit start keeps the product from wrapping at 32 bits.
  const uint64_t stored = (uint64_t{width} * spp * bps + 7) / 8 * height;
  if (stored > 0) {
    QV_TRY(checkDataFits("tiff", width, height, compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                                                        compression == COMPRESSION_CCITTFAX4
                                                    ? height / 8  // a fax row takes a bit at the least
                                                    : stored,
                         sizeProc(&stream), expansionOf(compression)));
  }
  Image image;
  image.format = "tiff";
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);
  // Values outside the eight defined orientations count as upright.
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  std::string icc;
  uint32_t iccLength = 0;
  void* iccData = nullptr;
  if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData) {
    // The profile belongs to libtiff and may contain zero bytes, so it is copied by its length.
    icc.assign(static_cast<const char*>(iccData), iccLength);
  }
  // The rows as stored, then turned upright as the orientation tag says.
  auto upright = [&]() -> Status {
    QV_TRY(convertToSRGB(image, icc));
    applyOrientation(image, orientation);
    return {};
  };

  const bool simple = hasPhotometric && !TIFFIsTiled(h.tif) && planar == PLANARCONFIG_CONTIG &&
                      format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
  PixelModel model = PixelModel::RGB;
  bool native = false;
  if (simple) {
    if ((photometric == PHOTOMETRIC_MINISBLACK || (photometric == PHOTOMETRIC_MINISWHITE && bps == 8)) &&
        (spp == 1 || spp == 2)) {
      model = spp == 1 ? PixelModel::Gray : PixelModel::GrayAlpha;
      native = photometric == PHOTOMETRIC_MINISBLACK || spp == 1;
    } else if (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) {
      model = spp == 3 ? PixelModel::RGB : PixelModel::RGBA;
      // RGBA with premultiplied 16-bit samples is left to libtiff's reader, because readNative can
      // undo the premultiplication only for 8-bit samples.
      native = spp == 3 || !associated || bps == 8;
    } else if (photometric == PHOTOMETRIC_PALETTE && bps == 8 && spp == 1) {
      model = PixelModel::Palette;
      native = true;
    }
  }
  if (native) {
    // Strip by strip, the raster growing as they are read.
    QV_TRY(reserveImage(image, "tiff", width, height, model, model == PixelModel::Palette ? 8 : bps));
    // readNative takes strips to be packed exactly like the raster. If libtiff's row size differs,
    // the RGBA reader below takes over and allocates the image anew.
    if (TIFFScanlineSize64(h.tif) == image.rowBytes()) {
      QV_TRY(readNative(h.tif, stream, image, photometric, bps, spp, associated));
      QV_TRY(upright());
      return image;
    }
  }
  char message[1024] = "";
  if (!TIFFRGBAImageOK(h.tif, message)) return errorf("tiff: {}", message);
  QV_TRY(allocateImage(image, "tiff", width, height, PixelModel::RGBA, 8));
  // Each raster word holds R, G, B, A from its lowest byte up, which on a
  // little-endian machine is exactly the byte order of the RGBA model.
  static_assert(std::endian::native == std::endian::little);
  // Asking for the orientation the file already has makes libtiff leave the rows as stored;
  // otherwise upright() would turn the picture a second time. The final 0 lets the reader go on
  // after a damaged part instead of stopping at the first error.
  if (!TIFFReadRGBAImageOriented(h.tif, width, height, reinterpret_cast<uint32_t*>(image.pixels.data()),
                                 orientation, 0)) {
    return tiffError(stream, "cannot read image");
  }
  // libtiff's RGBA reader delivers premultiplied colours whichever kind of alpha the file has, so
  // this is done unconditionally.
  unpremultiply(image);
  QV_TRY(upright());
  return image;
}

}  // namespace

Expected<Image> decodeTIFF(FILE* in) {
  // Declared before the handle so that it is destroyed after it: TIFFClose may still use the
  // stream.
  Stream stream{in, ""};
  Handle h;
  h.tif = openTIFF(stream, "rm");
  if (!h.tif) return tiffError(stream, "cannot open");
  Expected<Image> image = decodeDirectory(h, stream);
  if (!image) return image;
  // Runs after the first page is decoded. A file with too many pages fails here even though that
  // page was readable.
  QV_TRY(countPages(h.tif, *image));
  return image;
}

// The stream stands before the handle so that it outlives it on destruction. The state lives on
// the heap, so the address given to libtiff holds while the TIFFPages object is passed around.
struct TIFFPages::State {
  Stream stream;
  Handle handle;
  uint32_t count = 0;
};

Expected<std::unique_ptr<TIFFPages>> TIFFPages::open(FILE* in) {
  std::unique_ptr<TIFFPages> pages(new TIFFPages);
  pages->state_ = std::make_unique<State>();
  State& s = *pages->state_;
  s.stream = Stream{in, ""};
  s.handle.tif = openTIFF(s.stream, "rm");
  if (!s.handle.tif) return tiffError(s.stream, "cannot open");
  // A throwaway image that only carries the count out of countPages.
  Image counted;
  QV_TRY(countPages(s.handle.tif, counted));
  s.count = counted.frames;
  return pages;
}

// Defined here, where State is complete, as the deleter of its unique_ptr requires.
TIFFPages::~TIFFPages() = default;

uint32_t TIFFPages::count() const { return state_->count; }

// Reads only the directory, so a page's size can be learned without decoding it. Pages count from
// 1 and libtiff's directories from 0, so page 1 is directory 0. The call moves the handle's
// current directory.
Expected<uint64_t> TIFFPages::pixels(uint32_t page) {
  State& s = *state_;
  if (page < 1 || page > s.count) return errorf("tiff: no page {}", page);
  // An old message would otherwise be reported for this page, since keepError keeps only the
  // first.
  s.stream.error.clear();
  if (!TIFFSetDirectory(s.handle.tif, tdir_t(page - 1))) return tiffError(s.stream, fmt::format("cannot read page {}", page));
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(s.handle.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(s.handle.tif, TIFFTAG_IMAGELENGTH, &height)) {
    return Error("tiff: image size missing");
  }
  return uint64_t{width} * height;
}

// Selects the directory itself, so pages can be asked for in any order and mixed with calls to
// pixels(). The count comes from open() and is not taken again.
Expected<Image> TIFFPages::page(uint32_t page) {
  State& s = *state_;
  if (page < 1 || page > s.count) return errorf("tiff: no page {}", page);
  s.stream.error.clear();
  if (!TIFFSetDirectory(s.handle.tif, tdir_t(page - 1))) return tiffError(s.stream, fmt::format("cannot read page {}", page));
  Expected<Image> image = decodeDirectory(s.handle, s.stream);
  if (!image) return image;
  image->frames = s.count;
  image->paged = true;
  return image;
}

namespace {

// Writes `image` as the current directory of `tif`.
Status writeDirectory(Handle& h, Stream& stream, const Image& image) {
  // A palette with transparency is written as RGBA so that nothing is lost.
  const bool expand = image.model == PixelModel::Palette && image.hasAlpha();
  const PixelModel model = expand ? PixelModel::RGBA : image.model;
  const uint16_t bps = static_cast<uint16_t>(image.depth);
  uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
  switch (model) {
    case PixelModel::Gray: spp = 1; break;
    case PixelModel::GrayAlpha: spp = 2; break;
    case PixelModel::RGB: spp = 3, photometric = PHOTOMETRIC_RGB; break;
    case PixelModel::RGBA: spp = 4, photometric = PHOTOMETRIC_RGB; break;
    case PixelModel::Palette: spp = 1, photometric = PHOTOMETRIC_PALETTE; break;
  }
  TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(h.tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(h.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // libtiff works out a strip size from the length of a row, so the width, bit depth and samples
  // per pixel must be set before this line.
  TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(h.tif, 0));
  if (model == PixelModel::GrayAlpha || model == PixelModel::RGBA) {
    // Colours are written as they are, not multiplied by alpha, and this tag tells readers so.
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(h.tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  std::vector<uint16_t> map;
  if (model == PixelModel::Palette) {
    // Three runs of 256 entries, red, green, then blue; entries beyond the image's own palette
    // stay black.
    map.assign(3 * 256, 0);
    for (size_t i = 0; i < image.palette.size() && i < 256; ++i) {
      // The factor 257 spreads a byte over the full 16 bits: 255 becomes 65535 and 200 becomes
      // 51400.
      map[i] = uint16_t(image.palette[i].r * 257);
      map[256 + i] = uint16_t(image.palette[i].g * 257);
      map[512 + i] = uint16_t(image.palette[i].b * 257);
    }
    TIFFSetField(h.tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }
  // TIFFWriteScanline takes a writable buffer, while the image is const, so each row goes through
  // this copy, turned into RGBA when the palette is expanded.
  std::vector<uint8_t> row(expand ? size_t{image.width} * 4 : image.rowBytes());
  for (uint32_t y = 0; y < image.height; ++y) {
    if (expand) {
      rowToRGBA8(image, y, row.data());
    } else {
      std::memcpy(row.data(), image.row(y), row.size());
    }
    if (TIFFWriteScanline(h.tif, row.data(), y, 0) < 0) return tiffError(stream, "cannot write");
  }
  return {};
}

}  // namespace

Status encodeTIFF(const Image& image, FILE* out) {
  // With `only` set the callback is never called; it just fills the parameter. Metadata is added
  // afterwards because it goes into a finished file, once the TIFF has been flushed and closed.
  QV_TRY(encodeTIFFPages(1, [&](size_t) -> Expected<Image> { return Error("unused"); }, out, &image));
  if (image.metadata.empty()) return {};
  return addMetadataToTIFF(out, image.metadata.exif, image.metadata.xmp);
}

Status encodeTIFFPages(size_t count, const std::function<Expected<Image>(size_t)>& page, FILE* out,
                       const Image* only) {
  Stream stream{out, ""};
  Handle h;
  h.tif = openTIFF(stream, "w");
  if (!h.tif) return tiffError(stream, "cannot create");
  for (size_t i = 0; i < count; ++i) {
    if (only) {
      QV_TRY(writeDirectory(h, stream, *only));
    } else {
      // Pages are fetched one at a time and released after writing, so just one is held here at
      // once.
      Expected<Image> image = page(i);
      if (!image) return std::move(image).error();
      QV_TRY(writeDirectory(h, stream, *image));
    }
    // Ends this page's directory so that the next can begin. A single page needs no such step, as
    // the flush below writes its directory.
    if (count > 1 && !TIFFWriteDirectory(h.tif)) return tiffError(stream, "cannot write");
  }
  if (!TIFFFlush(h.tif)) return tiffError(stream, "cannot write");
  TIFF* tif = h.tif;
  // Taken out of the handle so that its destructor does not close the TIFF a second time. Closing
  // it here, while the stream can still be examined, lets the next check catch an error raised
  // during the close.
  h.tif = nullptr;
  TIFFClose(tif);
  if (!stream.error.empty()) return tiffError(stream, "");
  return {};
}

}  // namespace converter

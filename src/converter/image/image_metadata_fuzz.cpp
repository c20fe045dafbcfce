// Reads arbitrary bytes as the metadata of a container the image readers
// walk (the first byte picks JPEG markers, PNG chunks, WebP chunks, TIFF
// directories or HEIF boxes), leaves a JPEG's metadata markers out, patches
// the bytes as an Exif block, fits what was read to a JPEG target, and adds
// the bytes and the XMP read to a small TIFF whose metadata is then read
// back: every walk bounded, none reading outside what it was given.
#include "converter/image/image_codecs.h"
#include "converter/image/image_exif.h"
#include "converter/image/image_metadata.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace converter;
  if (size < 2) return 0;
  static const char* const kFormats[] = {"jpeg", "png", "webp", "tiff", "heif"};
  const char* format = kFormats[data[0] % 5];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const MetadataWarn quiet = [](std::string) {};

  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!in) return 0;
  ImageMetadata read = readImageMetadata(in, format, quiet);
  std::fclose(in);
  if (read.exif.size() > kMaxExifBytes || read.xmp.size() > kMaxXMPBytes) __builtin_trap();
  if (!read.exif.empty() && !exifIsSound(read.exif)) __builtin_trap();

  // Leaving the markers out shrinks the file and, done twice, changes nothing more.
  const std::string bare = jpegWithoutMetadata(bytes);
  if (bare.size() > bytes.size() || jpegWithoutMetadata(bare) != bare) __builtin_trap();

  std::string patched = bytes;
  patchExif(patched, 70000, 3);
  if (patched.size() != bytes.size()) __builtin_trap();
  ImageMetadata fitted = fitMetadata(read, "jpeg", 7, 9, quiet);
  if (fitted.xmp.size() > kMaxJPEGXMPBytes) __builtin_trap();

  Image image;
  image.model = PixelModel::Gray;
  image.width = image.height = 2;
  image.pixels.assign(4, 100);
  image.metadata = {bytes, read.xmp};
  static std::vector<char> buffer(size_t{16} << 20);
  FILE* out = fmemopen(buffer.data(), buffer.size(), "w+b");
  if (!out) return 0;
  if (encodeTIFF(image, out)) {
    std::fflush(out);
    std::fseek(out, 0, SEEK_SET);
    (void)readImageMetadata(out, "tiff", quiet);
  }
  std::fclose(out);
  return 0;
}

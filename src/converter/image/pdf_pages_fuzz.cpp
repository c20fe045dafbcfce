// Draws arbitrary bytes as a PDF page in the decoders' child process (this
// target started again), at a resolution and with a page choice taken from
// the first byte: whatever poppler does, the target gets a picture or an
// error, and a picture fills exactly the raster it reports at the size the
// page asks for; the page count comes back with an error too.
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 22), true);
  (void)once;
  if (size < 2) return 0;
  converter::PageDrawing drawing;
  drawing.dpi = 4 + (data[0] & 0x3f);
  if (data[0] & 0x40) drawing.size = converter::Geometry{converter::Geometry::Kind::kBox, 64, 48, 0};
  const uint32_t page = 1 + (data[0] >> 7);
  const std::string_view pdf(reinterpret_cast<const char*>(data + 1), size - 1);
  uint32_t pages = 0;
  Expected<converter::Image> image = converter::renderPDFPageInChild(pdf, page, drawing, &pages);
  if (image) {
    if (pages < page || image->pixels.size() != image->rowBytes() * image->height) __builtin_trap();
    if (drawing.size && image->width > 64 && image->height > 48) __builtin_trap();
  }
  return 0;
}

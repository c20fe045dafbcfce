// Pictures as PDF pages, on cairo's PDF surface: one page the picture's size
// at its stated resolution (96 DPI where it states none). A JPEG goes in as
// it stands, its file the page's DCTDecode stream; every other picture is
// written losslessly (Flate), its alpha as a soft mask.
#include "converter/image/cairo_library.h"
#include "converter/image/image_codecs.h"

#include <memory>
#include <vector>

namespace converter {

namespace {

constexpr double kDefaultDPI = 96;

struct SurfaceFree {
  const CairoLibrary* c;
  void operator()(cairo_surface_t* s) const { c->cairo_surface_destroy(s); }
};
struct CairoFree {
  const CairoLibrary* c;
  void operator()(cairo_t* cr) const { c->cairo_destroy(cr); }
};

cairo_status_t writeTo(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                            : CAIRO_STATUS_WRITE_ERROR;
}

Error cairoError(const CairoLibrary*, cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) return Error(ErrorKind::kTooLarge, "pdf: out of memory");
  if (status == CAIRO_STATUS_WRITE_ERROR) return Error(ErrorKind::kIO, "pdf: cannot write");
  return errorf("pdf: cannot make the page (cairo status {})", int(status));
}

// Where Exif's orientation 1 to 8 takes the pixel (x, y) of a w x h picture
// so that it shows upright (x' = xx x + xy y + x0, y' = yx x + yy y + y0).
cairo_matrix_t upright(int orientation, double w, double h) {
  switch (orientation) {
    case 2: return {-1, 0, 0, 1, w, 0};    // mirrored left to right
    case 3: return {-1, 0, 0, -1, w, h};   // turned half round
    case 4: return {1, 0, 0, -1, 0, h};    // mirrored top to bottom
    case 5: return {0, 1, 1, 0, 0, 0};     // mirrored along the diagonal
    case 6: return {0, 1, -1, 0, h, 0};    // a quarter turn clockwise
    case 7: return {0, -1, -1, 0, h, w};   // mirrored along the other diagonal
    case 8: return {0, -1, 1, 0, 0, w};    // a quarter turn counter-clockwise
    default: return {1, 0, 0, 1, 0, 0};
  }
}

// One page of `picture` (width x height pixels) at `dpiX` x `dpiY`, shown
// upright by its Exif `orientation` (the page turned, not the pixels).
Status writePage(const CairoLibrary* c, cairo_surface_t* picture, uint32_t width, uint32_t height, double dpiX,
                 double dpiY, FILE* out, int orientation = 1) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const double pageWidth = (turned ? height : width) * 72.0 / dpiX, pageHeight = (turned ? width : height) * 72.0 / dpiY;
  std::unique_ptr<cairo_surface_t, SurfaceFree> pdf(c->cairo_pdf_surface_create_for_stream(writeTo, out, pageWidth, pageHeight),
                                                    SurfaceFree{c});
  if (cairo_status_t s = c->cairo_surface_status(pdf.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  {
    std::unique_ptr<cairo_t, CairoFree> cr(c->cairo_create(pdf.get()), CairoFree{c});
    c->cairo_scale(cr.get(), 72.0 / dpiX, 72.0 / dpiY);
    const cairo_matrix_t turn = upright(orientation, width, height);
    c->cairo_transform(cr.get(), &turn);
    c->cairo_set_source_surface(cr.get(), picture, 0, 0);
    c->cairo_paint(cr.get());
    c->cairo_show_page(cr.get());
    if (cairo_status_t s = c->cairo_status(cr.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  }
  c->cairo_surface_finish(pdf.get());
  if (cairo_status_t s = c->cairo_surface_status(pdf.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  return {};
}

}  // namespace

Status encodePDF(const Image& image, FILE* out) {
  Expected<const CairoLibrary*> library = cairoLibrary();
  if (!library) return std::move(library).error();
  const CairoLibrary* c = *library;
  const bool alpha = image.hasAlpha();
  std::unique_ptr<cairo_surface_t, SurfaceFree> picture(
      c->cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(image.width), int(image.height)),
      SurfaceFree{c});
  if (cairo_status_t s = c->cairo_surface_status(picture.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  unsigned char* data = c->cairo_image_surface_get_data(picture.get());
  const int stride = c->cairo_image_surface_get_stride(picture.get());
  std::vector<uint8_t> row(size_t{image.width} * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    rowToRGBA8(image, y, row.data());
    auto* line = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2], a = alpha ? row[4 * x + 3] : 255;
      // cairo's pixels are premultiplied, native-endian ARGB.
      line[x] = (a << 24) | (((r * a + 127) / 255) << 16) | (((g * a + 127) / 255) << 8) | ((b * a + 127) / 255);
    }
  }
  c->cairo_surface_mark_dirty(picture.get());
  return writePage(c, picture.get(), image.width, image.height, kDefaultDPI, kDefaultDPI, out);
}

Status encodeJPEGAsPDF(std::string_view jpeg, const JPEGHeader& header, FILE* out) {
  Expected<const CairoLibrary*> library = cairoLibrary();
  if (!library) return std::move(library).error();
  const CairoLibrary* c = *library;
  // The surface's pixels are never drawn (nor touched): the page takes the file.
  std::unique_ptr<cairo_surface_t, SurfaceFree> picture(
      c->cairo_image_surface_create(header.components == 1 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, int(header.width),
                                    int(header.height)),
      SurfaceFree{c});
  if (cairo_status_t s = c->cairo_surface_status(picture.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  if (cairo_status_t s = c->cairo_surface_set_mime_data(picture.get(), CAIRO_MIME_TYPE_JPEG,
                                                         reinterpret_cast<const unsigned char*>(jpeg.data()),
                                                         jpeg.size(), nullptr, nullptr);
      s != CAIRO_STATUS_SUCCESS) {
    return cairoError(c, s);
  }
  const double dpiX = header.dpiX > 0 ? header.dpiX : kDefaultDPI, dpiY = header.dpiY > 0 ? header.dpiY : kDefaultDPI;
  return writePage(c, picture.get(), header.width, header.height, dpiX, dpiY, out, header.orientation);
}

}  // namespace converter

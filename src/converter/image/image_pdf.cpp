// Pictures as PDF pages, on cairo's PDF surface: one page the picture's size
// at its stated resolution (96 DPI where it states none), or the --page-size
// page with the picture fitted and centred. A JPEG goes in as
// it stands, its file the page's DCTDecode stream; every other picture is
// written losslessly (Flate), its alpha as a soft mask.
#include "converter/image/cairo_library.h"
#include "converter/image/image_codecs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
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

// The page --page-size names, in points, or none: the picture's own size.
std::optional<std::pair<double, double>> pageOf(const Settings& settings) {
  if (!settings.pageSize) return std::nullopt;
  if (*settings.pageSize == "a4") return std::pair{210 / 25.4 * 72, 297 / 25.4 * 72};
  return std::pair{612.0, 792.0};  // letter
}

// Draws one page of `picture` (width x height pixels) at `dpiX` x `dpiY`,
// shown upright by its Exif `orientation` (the page turned, not the
// pixels): a page of the picture's size, or the picture fitted and centred
// on `page`.
Status drawPage(const CairoLibrary* c, cairo_surface_t* pdf, cairo_surface_t* picture, uint32_t width, uint32_t height,
                double dpiX, double dpiY, const std::optional<std::pair<double, double>>& page, int orientation = 1) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const double pictureWidth = (turned ? height : width) * 72.0 / (turned ? dpiY : dpiX);
  const double pictureHeight = (turned ? width : height) * 72.0 / (turned ? dpiX : dpiY);
  const double pageWidth = page ? page->first : pictureWidth, pageHeight = page ? page->second : pictureHeight;
  c->cairo_pdf_surface_set_size(pdf, pageWidth, pageHeight);
  std::unique_ptr<cairo_t, CairoFree> cr(c->cairo_create(pdf), CairoFree{c});
  if (page) {
    const double fit = std::min(pageWidth / pictureWidth, pageHeight / pictureHeight);
    const cairo_matrix_t centred = {fit, 0, 0, fit, (pageWidth - pictureWidth * fit) / 2, (pageHeight - pictureHeight * fit) / 2};
    c->cairo_transform(cr.get(), &centred);
  }
  c->cairo_scale(cr.get(), 72.0 / dpiX, 72.0 / dpiY);
  const cairo_matrix_t turn = upright(orientation, width, height);
  c->cairo_transform(cr.get(), &turn);
  c->cairo_set_source_surface(cr.get(), picture, 0, 0);
  c->cairo_paint(cr.get());
  c->cairo_show_page(cr.get());
  if (cairo_status_t s = c->cairo_status(cr.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  return {};
}

// A PDF surface writing to `out`, its pages sized as each is drawn.
Expected<std::unique_ptr<cairo_surface_t, SurfaceFree>> pdfSurface(const CairoLibrary* c, FILE* out) {
  std::unique_ptr<cairo_surface_t, SurfaceFree> pdf(c->cairo_pdf_surface_create_for_stream(writeTo, out, 1, 1),
                                                    SurfaceFree{c});
  if (cairo_status_t s = c->cairo_surface_status(pdf.get()); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  return pdf;
}

Status finish(const CairoLibrary* c, cairo_surface_t* pdf) {
  c->cairo_surface_finish(pdf);
  if (cairo_status_t s = c->cairo_surface_status(pdf); s != CAIRO_STATUS_SUCCESS) return cairoError(c, s);
  return {};
}

// The picture as a cairo surface of premultiplied colour.
Expected<std::unique_ptr<cairo_surface_t, SurfaceFree>> pictureSurface(const CairoLibrary* c, const Image& image) {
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
  return picture;
}

}  // namespace

Status encodePDF(const Image& image, FILE* out, const Settings& settings) {
  return encodePDFPages(1, [&](size_t) -> Expected<Image> { return image; }, out, settings);
}

Status encodePDFPages(size_t count, const std::function<Expected<Image>(size_t)>& page, FILE* out,
                      const Settings& settings) {
  Expected<const CairoLibrary*> library = cairoLibrary();
  if (!library) return std::move(library).error();
  const CairoLibrary* c = *library;
  Expected<std::unique_ptr<cairo_surface_t, SurfaceFree>> pdf = pdfSurface(c, out);
  if (!pdf) return std::move(pdf).error();
  for (size_t i = 0; i < count; ++i) {
    Expected<Image> image = page(i);
    if (!image) return std::move(image).error();
    Expected<std::unique_ptr<cairo_surface_t, SurfaceFree>> picture = pictureSurface(c, *image);
    if (!picture) return std::move(picture).error();
    QV_TRY(drawPage(c, pdf->get(), picture->get(), image->width, image->height, kDefaultDPI, kDefaultDPI,
                    pageOf(settings)));
  }
  return finish(c, pdf->get());
}

Status encodeJPEGAsPDF(std::string_view jpeg, const JPEGHeader& header, FILE* out, const Settings& settings) {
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
  Expected<std::unique_ptr<cairo_surface_t, SurfaceFree>> pdf = pdfSurface(c, out);
  if (!pdf) return std::move(pdf).error();
  QV_TRY(drawPage(c, pdf->get(), picture.get(), header.width, header.height, dpiX, dpiY, pageOf(settings),
                  header.orientation));
  return finish(c, pdf->get());
}

}  // namespace converter

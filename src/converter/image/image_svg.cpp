// SVG through librsvg and cairo, drawn in the decoders' child process
// (image_child.h) within the bounds of image_svg_bounds.h: rendered from
// memory, with no base file, so that nothing outside the document is ever
// loaded (an external image or a file: reference is left out), at 96 DPI and
// at the document's own size; to PDF as vector pages on cairo's PDF surface.
#include "converter/image/image_child.h"
#include "converter/image/image_codecs.h"
#include "converter/image/image_svg_bounds.h"
#include "converter/image/rsvg_library.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace converter {

namespace {

// An SVG is text; a larger one is not a picture anyone draws.
constexpr size_t kMaxFileSize = size_t{256} << 20;
// The size of a drawing that states neither its size nor a viewBox.
constexpr double kDefaultSide = 512;
// cairo's image surfaces stop here.
constexpr double kMaxSide = 32767;

struct ObjectUnref {
  const RsvgLibrary* r;
  void operator()(void* p) const { r->g_object_unref(p); }
};
struct SurfaceFree {
  const RsvgLibrary* r;
  void operator()(cairo_surface_t* s) const { r->cairo_surface_destroy(s); }
};
struct CairoFree {
  const RsvgLibrary* r;
  void operator()(cairo_t* c) const { r->cairo_destroy(c); }
};

// libxml2 prints what it finds wrong to standard error unless told otherwise
// (per thread); the reason that matters comes back in the GError.
void quietXml(void*, const char*, ...) {}
void quietStructured(void*, xmlErrorPtr) {}

Error gError(const RsvgLibrary* r, GError* error, std::string_view fallback) {
  std::string_view text = error && error->message ? std::string_view(error->message) : fallback;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  Error e = errorf("svg: {}", text);
  if (error) r->g_error_free(error);
  return e;
}

}  // namespace

// A missing librsvg is told here, before a child is started for nothing.
Expected<Image> decodeSVG(FILE* in) {
  if (Expected<const RsvgLibrary*> library = rsvgLibrary(); !library) return std::move(library).error();
  return decodeInChild("svg", in, kMaxFileSize);
}

Status drawSVGAsPDF(FILE* in, const std::string& output, const Settings& settings) {
  if (Expected<const RsvgLibrary*> library = rsvgLibrary(); !library) return std::move(library).error();
  return drawSVGAsPDFInChild(in, kMaxFileSize, output, settings.pageSize.value_or(""));
}

Status drawSVGAsPDFInProcess(FILE* in, const std::string& output, std::string_view pageSize) {
  Expected<const RsvgLibrary*> library = rsvgLibrary();
  if (!library) return std::move(library).error();
  const RsvgLibrary* r = *library;
  std::string data;
  QV_TRY(readStream(in, "svg", data, kMaxFileSize));
  Expected<SVGBounds> bounds = boundSVG(data);
  if (bounds && bounds->clamped) data = std::move(*bounds->clamped);
  r->xmlSetGenericErrorFunc(nullptr, quietXml);
  r->xmlSetStructuredErrorFunc(nullptr, quietStructured);
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, ObjectUnref> handle(
      r->rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error), ObjectUnref{r});
  if (!handle) return gError(r, error, "not an SVG document");
  if (!bounds) return Error(ErrorKind::kBadInput, fmt::format("svg: {}", bounds.error().text()));
  std::string().swap(data);
  r->rsvg_handle_set_dpi(handle.get(), 96);
  double width = 0, height = 0;
  if (!r->rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
    gboolean hasViewBox = FALSE;
    RsvgRectangle viewBox{};
    r->rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
    width = hasViewBox ? viewBox.width : kDefaultSide;
    height = hasViewBox ? viewBox.height : kDefaultSide;
  }
  // A page holds at most 14400 inches a side (PDF's own limit).
  if (!(width > 0) || !(height > 0) || width > 14400 * 96 || height > 14400 * 96)
    return kindError(ErrorKind::kTooLarge, "svg: a page cannot be {} x {} pixels", width, height);
  QV_TRY(checkSVGFilters(*bounds, uint64_t(std::ceil(width)), uint64_t(std::ceil(height))));
  // Pixels at 96 DPI become points; on a named page the drawing is fitted and centred.
  const double drawnWidth = width * 72 / 96, drawnHeight = height * 72 / 96;
  double pageWidth = drawnWidth, pageHeight = drawnHeight;
  if (pageSize == "a4") pageWidth = 210 / 25.4 * 72, pageHeight = 297 / 25.4 * 72;
  if (pageSize == "letter") pageWidth = 612, pageHeight = 792;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(r->cairo_pdf_surface_create(output.c_str(), pageWidth, pageHeight),
                                                        SurfaceFree{r});
  if (r->cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Error(ErrorKind::kIO, "svg: the PDF cannot be written");
  {
    std::unique_ptr<cairo_t, CairoFree> cr(r->cairo_create(surface.get()), CairoFree{r});
    const double fit = std::min(pageWidth / drawnWidth, pageHeight / drawnHeight);
    r->cairo_translate(cr.get(), (pageWidth - drawnWidth * fit) / 2, (pageHeight - drawnHeight * fit) / 2);
    r->cairo_scale(cr.get(), fit * 72 / 96, fit * 72 / 96);
    const RsvgRectangle viewport{0, 0, width, height};
    if (!r->rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) return gError(r, error, "rendering failed");
    r->cairo_show_page(cr.get());
    if (r->cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Error(ErrorKind::kIO, "svg: the PDF cannot be written");
  }
  r->cairo_surface_finish(surface.get());
  if (r->cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Error(ErrorKind::kIO, "svg: the PDF cannot be written");
  return {};
}

Expected<Image> renderSVG(FILE* in) {
  Expected<const RsvgLibrary*> library = rsvgLibrary();
  if (!library) return std::move(library).error();
  const RsvgLibrary* r = *library;
  std::string data;
  QV_TRY(readStream(in, "svg", data, kMaxFileSize));
  Expected<SVGBounds> bounds = boundSVG(data);
  if (bounds && bounds->clamped) data = std::move(*bounds->clamped);
  r->xmlSetGenericErrorFunc(nullptr, quietXml);
  r->xmlSetStructuredErrorFunc(nullptr, quietStructured);
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, ObjectUnref> handle(
      r->rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error), ObjectUnref{r});
  if (!handle) return gError(r, error, "not an SVG document");
  // What librsvg reads but the bounds cannot check is not drawn.
  if (!bounds) return Error(ErrorKind::kBadInput, fmt::format("svg: {}", bounds.error().text()));
  std::string().swap(data);
  r->rsvg_handle_set_dpi(handle.get(), 96);
  double width = 0, height = 0;
  if (!r->rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
    gboolean hasViewBox = FALSE;
    RsvgRectangle viewBox{};
    r->rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
    width = hasViewBox ? viewBox.width : kDefaultSide;
    height = hasViewBox ? viewBox.height : kDefaultSide;
  }
  if (!(width >= 0) || !(height >= 0)) width = height = 0;  // NaN included
  const double w = std::ceil(std::min(width, 1e12)), h = std::ceil(std::min(height, 1e12));
  QV_TRY(checkImageSize("svg", uint64_t(w), uint64_t(h)));
  if (w > kMaxSide || h > kMaxSide) {
    return kindError(ErrorKind::kTooLarge, "svg: image is too large: {} x {} pixels (at most {} pixels a side)",
                     uint64_t(w), uint64_t(h), uint64_t(kMaxSide));
  }
  QV_TRY(checkSVGFilters(*bounds, uint64_t(w), uint64_t(h)));
  Image image;
  image.format = "svg";
  QV_TRY(allocateImage(image, "svg", uint64_t(w), uint64_t(h), PixelModel::RGBA, 8));
  const int stride = static_cast<int>(image.rowBytes());
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(r->cairo_image_surface_create_for_data(
      image.pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h), stride), SurfaceFree{r});
  if (r->cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Error(ErrorKind::kTooLarge, "svg: out of memory");
  std::unique_ptr<cairo_t, CairoFree> cr(r->cairo_create(surface.get()), CairoFree{r});
  const RsvgRectangle viewport{0, 0, w, h};
  if (!r->rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) return gError(r, error, "rendering failed");
  cr.reset();
  r->cairo_surface_flush(surface.get());
  surface.reset();
  // cairo leaves premultiplied B, G, R, A (on a little-endian machine).
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    uint8_t* p = &image.pixels[i];
    const uint8_t b = p[0], g = p[1], r = p[2], a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
    } else if (a == 255) {
      p[0] = r, p[2] = b;
    } else {
      p[0] = static_cast<uint8_t>(std::min(255, (r * 255 + a / 2) / a));
      p[1] = static_cast<uint8_t>(std::min(255, (g * 255 + a / 2) / a));
      p[2] = static_cast<uint8_t>(std::min(255, (b * 255 + a / 2) / a));
    }
  }
  return image;
}

}  // namespace converter

// cairo, opened on first use (dynlib): the functions the PDF writer of
// images calls. Errors: "PDF output of images needs libcairo2 (apt install
// libcairo2)".
#pragma once

#include "base/error.h"

#include <cairo-pdf.h>
#include <cairo.h>

namespace converter {

#define QV_CAIRO_FUNCTIONS(X)                                                                                  \
  X(cairo_pdf_surface_create_for_stream) X(cairo_pdf_surface_set_size) X(cairo_image_surface_create)           \
  X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_surface_mark_dirty)                \
  X(cairo_surface_set_mime_data) X(cairo_surface_status) X(cairo_surface_finish) X(cairo_surface_destroy)      \
  X(cairo_create) X(cairo_destroy) X(cairo_status) X(cairo_set_source_surface) X(cairo_paint) X(cairo_show_page) \
  X(cairo_scale) X(cairo_transform)

struct CairoLibrary {
#define QV_CAIRO_SLOT(name) decltype(&::name) name = nullptr;
  QV_CAIRO_FUNCTIONS(QV_CAIRO_SLOT)
#undef QV_CAIRO_SLOT
};

// cairo's functions, the library opened and looked up on the first call.
Expected<const CairoLibrary*> cairoLibrary();

}  // namespace converter

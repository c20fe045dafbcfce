// poppler's GLib interface, opened on first use (dynlib): the functions the
// PDF page renderer calls, under their own names (cairo's and GLib's among
// them, found through libpoppler-glib, which links them). Errors: "PDF
// rendering needs libpoppler-glib8 (apt install libpoppler-glib8)".
#pragma once

#include "base/error.h"

#include <cairo.h>
#include <poppler.h>

namespace converter {

#define QV_POPPLER_FUNCTIONS(X)                                                                                  \
  X(poppler_document_new_from_bytes) X(poppler_document_get_n_pages) X(poppler_document_get_page)               \
  X(poppler_page_get_size) X(poppler_page_render) X(g_bytes_new_static) X(g_bytes_unref) X(g_object_unref)       \
  X(g_error_free) X(cairo_image_surface_create_for_data) X(cairo_surface_status) X(cairo_create) X(cairo_destroy) \
  X(cairo_scale) X(cairo_set_source_rgb) X(cairo_paint) X(cairo_surface_flush) X(cairo_surface_destroy)

struct PopplerLibrary {
#define QV_POPPLER_SLOT(name) decltype(&::name) name = nullptr;
  QV_POPPLER_FUNCTIONS(QV_POPPLER_SLOT)
#undef QV_POPPLER_SLOT
};

// poppler's functions, the library opened and looked up on the first call.
Expected<const PopplerLibrary*> popplerLibrary();

}  // namespace converter

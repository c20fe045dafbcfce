// librsvg, opened on first use (dynlib): the functions the SVG renderer calls,
// under their own names (cairo's, GLib's and libxml2's among them, found
// through librsvg, which links them). Errors: "SVG support needs librsvg2-2
// (apt install librsvg2-2)".
#pragma once

#include "base/error.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/xmlerror.h>

namespace converter {

#define QV_RSVG_FUNCTIONS(X)                                                                                   \
  X(rsvg_handle_new_from_data) X(rsvg_handle_set_dpi) X(rsvg_handle_get_intrinsic_size_in_pixels)             \
  X(rsvg_handle_get_intrinsic_dimensions) X(rsvg_handle_render_document) X(cairo_image_surface_create_for_data) \
  X(cairo_surface_status) X(cairo_create) X(cairo_destroy) X(cairo_surface_flush) X(cairo_surface_destroy)    \
  X(g_object_unref) X(g_error_free) X(xmlSetGenericErrorFunc) X(xmlSetStructuredErrorFunc)                   \
  X(cairo_pdf_surface_create) X(cairo_show_page) X(cairo_surface_finish) X(cairo_status) X(cairo_scale)        \
  X(cairo_translate)

struct RsvgLibrary {
#define QV_RSVG_SLOT(name) decltype(&::name) name = nullptr;
  QV_RSVG_FUNCTIONS(QV_RSVG_SLOT)
#undef QV_RSVG_SLOT
};

// librsvg's functions, the library opened and looked up on the first call.
Expected<const RsvgLibrary*> rsvgLibrary();

}  // namespace converter

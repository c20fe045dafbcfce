// Pango over cairo's PDF surface, opened on first use (dynlib): the functions
// the typeset PDF writer calls, under their own names (cairo's and GLib's
// among them, found through libpangocairo, which links them). Errors: "PDF
// output of documents with structure needs libpangocairo-1.0-0 (apt install
// libpangocairo-1.0-0)".
#pragma once

#include "base/error.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace converter {

#define QV_PANGO_FUNCTIONS(X) \
  X(cairo_create) X(cairo_destroy) X(cairo_fill) X(cairo_font_options_create) X(cairo_font_options_destroy) \
  X(cairo_font_options_set_hint_metrics) X(cairo_font_options_set_hint_style) X(cairo_line_to) X(cairo_move_to) \
  X(cairo_pdf_surface_create_for_stream) X(cairo_pdf_surface_set_metadata) X(cairo_rectangle) \
  X(cairo_set_line_width) X(cairo_set_source_rgb) X(cairo_show_page) X(cairo_status_to_string) X(cairo_stroke) \
  X(cairo_surface_destroy) X(cairo_surface_finish) X(cairo_surface_status) X(cairo_tag_begin) X(cairo_tag_end) \
  X(g_free) X(g_object_unref) X(pango_attr_background_new) X(pango_attr_family_new) \
  X(pango_attr_foreground_new) X(pango_attr_list_insert) X(pango_attr_list_new) X(pango_attr_list_unref) \
  X(pango_attr_strikethrough_new) X(pango_attr_style_new) X(pango_attr_underline_new) X(pango_attr_weight_new) \
  X(pango_cairo_context_set_font_options) X(pango_cairo_context_set_resolution) \
  X(pango_cairo_font_map_get_default) X(pango_cairo_show_layout) X(pango_cairo_show_layout_line) \
  X(pango_cairo_update_context) X(pango_font_description_free) X(pango_font_description_from_string) \
  X(pango_font_map_create_context) X(pango_layout_get_iter) X(pango_layout_get_size) X(pango_layout_iter_free) \
  X(pango_layout_iter_get_baseline) X(pango_layout_iter_get_line_extents) \
  X(pango_layout_iter_get_line_readonly) X(pango_layout_iter_get_run_readonly) X(pango_layout_iter_next_line) \
  X(pango_layout_iter_next_run) X(pango_layout_line_get_x_ranges) X(pango_layout_new) \
  X(pango_layout_set_attributes) X(pango_layout_set_font_description) X(pango_layout_set_text) \
  X(pango_layout_set_width) X(pango_layout_set_wrap) X(cairo_save) X(cairo_restore) X(cairo_translate) X(cairo_scale) \
  X(cairo_set_source_surface) X(cairo_paint) X(cairo_image_surface_create) \
  X(cairo_image_surface_create_from_png_stream) X(cairo_surface_set_mime_data)

struct PangoLibrary {
#define QV_PANGO_SLOT(name) decltype(&::name) name = nullptr;
  QV_PANGO_FUNCTIONS(QV_PANGO_SLOT)
#undef QV_PANGO_SLOT
};

// Pango's and cairo's functions, the library opened and looked up on the first call.
Expected<const PangoLibrary*> pangoLibrary();

}  // namespace converter

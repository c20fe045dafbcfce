// libheif, opened on first use (dynlib): the functions the HEIF decoder calls,
// under their own names. Errors: "HEIC support needs libheif1 (apt install libheif1)".
#pragma once

#include "base/error.h"

#include <libheif/heif.h>

namespace converter {

#define QV_HEIF_FUNCTIONS(X)                                                                                   \
  X(heif_context_alloc) X(heif_context_free) X(heif_context_set_max_decoding_threads)                        \
  X(heif_context_read_from_memory_without_copy) X(heif_context_get_primary_image_handle)                      \
  X(heif_image_handle_release) X(heif_image_handle_get_width) X(heif_image_handle_get_height)                 \
  X(heif_image_handle_has_alpha_channel) X(heif_image_handle_get_color_profile_type)                          \
  X(heif_image_handle_get_raw_color_profile_size) X(heif_image_handle_get_raw_color_profile)                  \
  X(heif_decoding_options_alloc) X(heif_decoding_options_free) X(heif_decode_image) X(heif_image_release)     \
  X(heif_image_get_width) X(heif_image_get_height) X(heif_image_get_plane_readonly)                           \
  X(heif_image_get_bits_per_pixel_range)

struct HeifLibrary {
#define QV_HEIF_SLOT(name) decltype(&::name) name = nullptr;
  QV_HEIF_FUNCTIONS(QV_HEIF_SLOT)
#undef QV_HEIF_SLOT
};

// libheif's functions, the library opened and looked up on the first call.
Expected<const HeifLibrary*> heifLibrary();

}  // namespace converter

// qpdf's C interface, opened on first use (dynlib): the functions that copy
// PDF pages from documents into a new one. Errors: "PDF page copying needs
// libqpdf29 (apt install libqpdf29)".
#pragma once

#include "base/error.h"

#include <qpdf/qpdf-c.h>

namespace converter {

#define QV_QPDF_FUNCTIONS(X)                                                                                  \
  X(qpdf_init) X(qpdf_cleanup) X(qpdf_silence_errors) X(qpdf_has_error) X(qpdf_get_error)                     \
  X(qpdf_get_error_message_detail) X(qpdf_more_warnings) X(qpdf_next_warning) X(qpdf_read_memory)            \
  X(qpdf_empty_pdf) X(qpdf_get_num_pages) X(qpdf_get_page_n) X(qpdf_add_page) X(qpdf_get_root)                 \
  X(qpdf_oh_get_key) X(qpdf_oh_has_key) X(qpdf_oh_is_dictionary) X(qpdf_oh_is_array) X(qpdf_oh_get_array_n_items) \
  X(qpdf_oh_release_all) X(qpdf_init_write) X(qpdf_set_stream_data_mode) X(qpdf_set_deterministic_ID) X(qpdf_write)  \
  X(qpdf_oh_new_stream) X(qpdf_oh_replace_stream_data) X(qpdf_oh_new_name) X(qpdf_oh_new_null) X(qpdf_oh_get_dict)    \
  X(qpdf_oh_replace_key) X(qpdf_oh_new_integer) X(qpdf_oh_parse) X(qpdf_oh_new_dictionary) X(qpdf_make_indirect_object)

struct QPDFLibrary {
#define QV_QPDF_SLOT(name) decltype(&::name) name = nullptr;
  QV_QPDF_FUNCTIONS(QV_QPDF_SLOT)
#undef QV_QPDF_SLOT
};

// qpdf's functions, the library opened and looked up on the first call.
Expected<const QPDFLibrary*> qpdfLibrary();

}  // namespace converter

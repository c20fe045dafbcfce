// libgsf, opened on first use (dynlib): the functions the XLS reader calls,
// under their own names (GLib's and GObject's among them, found through
// libgsf, which links them). Errors: "XLS support needs libgsf-1-114 (apt
// install libgsf-1-114)".
#pragma once

#include "base/error.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

namespace workbook {

#define QV_GSF_FUNCTIONS(X)                                                                                    \
  X(gsf_infile_child_by_name) X(gsf_infile_msole_new) X(gsf_infile_name_by_index) X(gsf_infile_num_children) \
  X(gsf_input_memory_new) X(gsf_input_read) X(gsf_input_seek) X(gsf_input_size) X(gsf_input_stdio_new)       \
  X(gsf_input_tell) X(g_error_free) X(g_log_set_handler) X(g_object_unref)

struct GsfLibrary {
#define QV_GSF_SLOT(name) decltype(&::name) name = nullptr;
  QV_GSF_FUNCTIONS(QV_GSF_SLOT)
#undef QV_GSF_SLOT
};

// libgsf's functions, the library opened and looked up on the first call.
Expected<const GsfLibrary*> gsfLibrary();

}  // namespace workbook

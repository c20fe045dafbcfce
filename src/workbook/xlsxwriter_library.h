// libxlsxwriter, opened on first use (dynlib): the functions the XLSX writer
// calls, under their own names. Errors: "XLSX output needs libxlsxwriter4
// (apt install libxlsxwriter4)".
#pragma once

#include "base/error.h"

#include <xlsxwriter.h>

namespace workbook {

#define QV_XLSXWRITER_FUNCTIONS(X)                                                                             \
  X(lxw_strerror) X(workbook_new_opt) X(workbook_close) X(workbook_add_format) X(workbook_add_worksheet)      \
  X(format_set_num_format) X(worksheet_write_blank) X(worksheet_write_number) X(worksheet_write_boolean)      \
  X(worksheet_write_string) X(worksheet_write_formula) X(worksheet_write_formula_num) X(worksheet_write_formula_str)  \
  X(worksheet_write_array_formula_num) X(worksheet_set_column) X(worksheet_merge_range) X(worksheet_freeze_panes)

struct XlsxwriterLibrary {
#define QV_XLSXWRITER_SLOT(name) decltype(&::name) name = nullptr;
  QV_XLSXWRITER_FUNCTIONS(QV_XLSXWRITER_SLOT)
#undef QV_XLSXWRITER_SLOT
};

// libxlsxwriter's functions, the library opened and looked up on the first call.
Expected<const XlsxwriterLibrary*> xlsxwriterLibrary();

}  // namespace workbook

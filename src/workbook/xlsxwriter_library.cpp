#include "workbook/xlsxwriter_library.h"

#include "dynlib/dynlib.h"

namespace workbook {

Expected<const XlsxwriterLibrary*> xlsxwriterLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_XLSXWRITER_SONAME, "XLSX output", QUARVEL_XLSXWRITER_PACKAGE};
  return dynlib::load<XlsxwriterLibrary>(spec, [](void* handle, XlsxwriterLibrary& api) -> Status {
#define QV_XLSXWRITER_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_XLSXWRITER_FUNCTIONS(QV_XLSXWRITER_BIND)
#undef QV_XLSXWRITER_BIND
    return {};
  });
}

}  // namespace workbook

#include "converter/document/qpdf_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const QPDFLibrary*> qpdfLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_QPDF_SONAME, "PDF page copying", QUARVEL_QPDF_PACKAGE};
  return dynlib::load<QPDFLibrary>(spec, [](void* handle, QPDFLibrary& api) -> Status {
#define QV_QPDF_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_QPDF_FUNCTIONS(QV_QPDF_BIND)
#undef QV_QPDF_BIND
    return {};
  });
}

}  // namespace converter

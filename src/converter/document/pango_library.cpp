#include "converter/document/pango_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const PangoLibrary*> pangoLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_PANGO_SONAME, "PDF output of documents with structure", QUARVEL_PANGO_PACKAGE};
  return dynlib::load<PangoLibrary>(spec, [](void* handle, PangoLibrary& api) -> Status {
#define QV_PANGO_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_PANGO_FUNCTIONS(QV_PANGO_BIND)
#undef QV_PANGO_BIND
    return {};
  });
}

}  // namespace converter

#include "converter/image/cairo_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const CairoLibrary*> cairoLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_CAIRO_SONAME, "PDF output of images", QUARVEL_CAIRO_PACKAGE};
  return dynlib::load<CairoLibrary>(spec, [](void* handle, CairoLibrary& api) -> Status {
#define QV_CAIRO_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_CAIRO_FUNCTIONS(QV_CAIRO_BIND)
#undef QV_CAIRO_BIND
    return {};
  });
}

}  // namespace converter

#include "converter/image/poppler_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const PopplerLibrary*> popplerLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_POPPLER_SONAME, "PDF rendering", QUARVEL_POPPLER_PACKAGE};
  return dynlib::load<PopplerLibrary>(spec, [](void* handle, PopplerLibrary& api) -> Status {
#define QV_POPPLER_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_POPPLER_FUNCTIONS(QV_POPPLER_BIND)
#undef QV_POPPLER_BIND
    return {};
  });
}

}  // namespace converter

#include "converter/image/avif_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const AvifLibrary*> avifLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_AVIF_SONAME, "AVIF support", QUARVEL_AVIF_PACKAGE};
  return dynlib::load<AvifLibrary>(spec, [](void* handle, AvifLibrary& api) -> Status {
#define QV_AVIF_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_AVIF_FUNCTIONS(QV_AVIF_BIND)
#undef QV_AVIF_BIND
    return {};
  });
}

}  // namespace converter

#include "converter/image/heif_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const HeifLibrary*> heifLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_HEIF_SONAME, "HEIC support", QUARVEL_HEIF_PACKAGE};
  return dynlib::load<HeifLibrary>(spec, [](void* handle, HeifLibrary& api) -> Status {
#define QV_HEIF_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_HEIF_FUNCTIONS(QV_HEIF_BIND)
#undef QV_HEIF_BIND
    return {};
  });
}

}  // namespace converter

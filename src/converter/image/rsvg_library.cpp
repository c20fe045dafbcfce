#include "converter/image/rsvg_library.h"

#include "dynlib/dynlib.h"

namespace converter {

Expected<const RsvgLibrary*> rsvgLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_RSVG_SONAME, "SVG support", QUARVEL_RSVG_PACKAGE};
  return dynlib::load<RsvgLibrary>(spec, [](void* handle, RsvgLibrary& api) -> Status {
#define QV_RSVG_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_RSVG_FUNCTIONS(QV_RSVG_BIND)
#undef QV_RSVG_BIND
    return {};
  });
}

}  // namespace converter

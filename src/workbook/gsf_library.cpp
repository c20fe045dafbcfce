#include "workbook/gsf_library.h"

#include "dynlib/dynlib.h"

namespace workbook {

Expected<const GsfLibrary*> gsfLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_GSF_SONAME, "XLS support", QUARVEL_GSF_PACKAGE};
  return dynlib::load<GsfLibrary>(spec, [](void* handle, GsfLibrary& api) -> Status {
#define QV_GSF_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_GSF_FUNCTIONS(QV_GSF_BIND)
#undef QV_GSF_BIND
    return {};
  });
}

}  // namespace workbook

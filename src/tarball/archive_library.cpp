#include "tarball/archive_library.h"

#include "dynlib/dynlib.h"

namespace tarball {

Expected<const ArchiveLibrary*> archiveLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_ARCHIVE_SONAME, "Reading release archives", QUARVEL_ARCHIVE_PACKAGE};
  return dynlib::load<ArchiveLibrary>(spec, [](void* handle, ArchiveLibrary& api) -> Status {
#define QV_ARCHIVE_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_ARCHIVE_FUNCTIONS(QV_ARCHIVE_BIND)
#undef QV_ARCHIVE_BIND
    return {};
  });
}

}  // namespace tarball

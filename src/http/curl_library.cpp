#include "http/curl_library.h"

#include "dynlib/dynlib.h"

namespace http {

Expected<const CurlLibrary*> curlLibrary() {
  // The soname and package come from the build (module.cmake), which also lists them for packaging.
  static constexpr dynlib::Spec spec{QUARVEL_CURL_SONAME, "Downloading", QUARVEL_CURL_PACKAGE};
  return dynlib::load<CurlLibrary>(spec, [](void* handle, CurlLibrary& api) -> Status {
#define QV_CURL_BIND(name) QV_TRY(dynlib::bind(handle, spec, #name, api.name));
    QV_CURL_FUNCTIONS(QV_CURL_BIND)
#undef QV_CURL_BIND
    return {};
  });
}

}  // namespace http

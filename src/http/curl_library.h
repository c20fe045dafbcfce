// libcurl, opened on first use (dynlib): the functions the HTTPS client calls,
// under their own names. Errors: "Downloading needs libcurl4 (apt install libcurl4)".
#pragma once

#include "base/error.h"

// curl.h's type-checking macros would stand in for the function names below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace http {

#define QV_CURL_FUNCTIONS(X)                                                                                  \
  X(curl_global_init) X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_get) X(curl_free)            \
  X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_perform) X(curl_easy_getinfo)       \
  X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)

struct CurlLibrary {
#define QV_CURL_SLOT(name) decltype(&::name) name = nullptr;
  QV_CURL_FUNCTIONS(QV_CURL_SLOT)
#undef QV_CURL_SLOT
};

// libcurl's functions, the library opened and looked up on the first call.
Expected<const CurlLibrary*> curlLibrary();

}  // namespace http

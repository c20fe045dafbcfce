# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_dynlib)

# libcurl is opened on first use (curl_library.cpp): its headers only, and its
# soname and package for the loader and for packaging (dlopen-libraries).
pkg_check_modules(QUARVEL_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QUARVEL_LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_include_directories(${module_target} PRIVATE ${QUARVEL_CURL_INCLUDE_DIRS})
target_link_libraries(${module_target} PRIVATE PkgConfig::QUARVEL_LIBCRYPTO)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/http/curl_library.cpp CURL libcurl.so.4 libcurl4)

# The addresses the maintenance actions download from. A test build may point
# them at a server of its own; plain HTTP is accepted for loopback hosts only.
set(QUARVEL_RELEASE_URL "https://api.github.com/repos/quarvel/Quarvel/releases/latest"
    CACHE STRING "Latest-release endpoint that --update asks")
set(QUARVEL_RELEASES_PAGE "https://github.com/quarvel/Quarvel/releases/latest"
    CACHE STRING "Where people get the package and the archive; named when --update leaves an executable alone")
set(QUARVEL_FFMPEG_URL_DARWIN_ARM64 "https://evermeet.cx/ffmpeg/getrelease/zip"
    CACHE STRING "ffmpeg download for macOS on arm64")
set(QUARVEL_FFMPEG_URL_DARWIN_ARM64_SHA256_URL ""
    CACHE STRING "Published checksum of the macOS arm64 ffmpeg download (empty: none published)")
set(QUARVEL_FFMPEG_URL_LINUX_AMD64 "https://johnvansickle.com/ffmpeg/releases/ffmpeg-release-amd64-static.tar.xz"
    CACHE STRING "ffmpeg download for Linux on amd64")
set(QUARVEL_FFMPEG_URL_LINUX_AMD64_SHA256_URL "https://johnvansickle.com/ffmpeg/releases/ffmpeg-release-amd64-static.tar.xz.md5"
    CACHE STRING "Published checksum (SHA-256 or MD5) of the Linux amd64 ffmpeg download")
set(QUARVEL_FFMPEG_URL_LINUX_ARM64 "https://johnvansickle.com/ffmpeg/releases/ffmpeg-release-arm64-static.tar.xz"
    CACHE STRING "ffmpeg download for Linux on arm64")
set(QUARVEL_FFMPEG_URL_LINUX_ARM64_SHA256_URL "https://johnvansickle.com/ffmpeg/releases/ffmpeg-release-arm64-static.tar.xz.md5"
    CACHE STRING "Published checksum (SHA-256 or MD5) of the Linux arm64 ffmpeg download")

# Refuse at configure time what the client would refuse at run time.
foreach(setting RELEASE_URL FFMPEG_URL_DARWIN_ARM64 FFMPEG_URL_DARWIN_ARM64_SHA256_URL FFMPEG_URL_LINUX_AMD64
        FFMPEG_URL_LINUX_AMD64_SHA256_URL FFMPEG_URL_LINUX_ARM64 FFMPEG_URL_LINUX_ARM64_SHA256_URL)
  set(address "${QUARVEL_${setting}}")
  if(NOT address STREQUAL "" AND NOT address MATCHES "^https://"
     AND NOT address MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])([:/]|$)")
    message(FATAL_ERROR "QUARVEL_${setting} must be an https:// address (plain http only for 127.0.0.1 or localhost): ${address}")
  endif()
endforeach()

set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/update/update.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "QUARVEL_RELEASE_URL=\"${QUARVEL_RELEASE_URL}\"" "QUARVEL_RELEASES_PAGE=\"${QUARVEL_RELEASES_PAGE}\"")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/update/update_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "QUARVEL_RELEASES_PAGE=\"${QUARVEL_RELEASES_PAGE}\"")
foreach(setting DARWIN_ARM64 DARWIN_ARM64_SHA256_URL LINUX_AMD64 LINUX_AMD64_SHA256_URL LINUX_ARM64 LINUX_ARM64_SHA256_URL)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/ffmpeg/download.cpp APPEND PROPERTY COMPILE_DEFINITIONS
      "QUARVEL_FFMPEG_URL_${setting}=\"${QUARVEL_FFMPEG_URL_${setting}}\"")
endforeach()

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion PRIVATE quarvel_text Threads::Threads)

# Image codecs: libspng (PNG, over zlib; libdeflate inflates whole files), libjpeg-turbo, giflib, libtiff,
# libwebp (with its demuxer and animation muxer), libavif (aom), libheif (HEIF and HEIC), librsvg with cairo and
# libxml2 (SVG; libxml2 only to keep its messages off standard error), lcms2
# (colour profiles).
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(IMAGE_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBWEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
pkg_check_modules(LIBWEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBAVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LIBRSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo libxml-2.0)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
find_package(GIF REQUIRED)
target_link_libraries(${module_target} PRIVATE PkgConfig::SPNG PkgConfig::IMAGE_ZLIB PkgConfig::LIBDEFLATE PkgConfig::LIBWEBP PkgConfig::LIBWEBPDEMUX PkgConfig::LIBWEBPMUX PkgConfig::LIBTIFF
                      PkgConfig::LIBJPEG PkgConfig::LCMS2
                      GIF::GIF)
# libheif, libavif and librsvg (with the cairo, GLib and libxml2 it links) are
# opened on first use (heif_library.cpp, avif_library.cpp, rsvg_library.cpp):
# their headers only, and their sonames and packages for the loaders and for
# packaging (dlopen-libraries).
target_include_directories(${module_target} PRIVATE ${LIBHEIF_INCLUDE_DIRS} ${LIBAVIF_INCLUDE_DIRS} ${LIBRSVG_INCLUDE_DIRS})
target_link_libraries(${module_target} PRIVATE quarvel_dynlib)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/image/heif_library.cpp HEIF libheif.so.1 libheif1)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/image/avif_library.cpp AVIF libavif.so.15 libavif15)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/image/rsvg_library.cpp RSVG librsvg-2.so.2 librsvg2-2)
# SVG drawing runs in a child process of ours (process), its bounds read with the program's XML parser (xml).
target_link_libraries(${module_target} PRIVATE quarvel_process quarvel_xml)
# PDF pages are drawn by poppler's GLib interface onto cairo image surfaces, in
# the same child process, poppler opened on first use (poppler_library.cpp).
pkg_check_modules(POPPLER_GLIB REQUIRED IMPORTED_TARGET poppler-glib)
target_include_directories(${module_target} PRIVATE ${POPPLER_GLIB_INCLUDE_DIRS})
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/image/poppler_library.cpp POPPLER libpoppler-glib.so.8 libpoppler-glib8)
# Images become PDF pages on cairo's PDF surface, cairo opened on first use (cairo_library.cpp).
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/image/cairo_library.cpp CAIRO libcairo.so.2 libcairo2)

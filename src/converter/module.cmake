# Image codecs: libspng (PNG, over zlib), libjpeg-turbo, giflib, libtiff, libwebp.
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(IMAGE_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
find_package(GIF REQUIRED)
target_link_libraries(quarvel_core PUBLIC PkgConfig::SPNG PkgConfig::IMAGE_ZLIB PkgConfig::LIBWEBP PkgConfig::LIBTIFF
                      PkgConfig::LIBJPEG GIF::GIF)

# Documents and XML sources: expat; Markdown rendering (cmark-gfm and its extensions; the
# extensions library ships no pkg-config file).
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
target_link_libraries(quarvel_core PUBLIC PkgConfig::EXPAT PkgConfig::CMARK_GFM ${CMARK_GFM_EXTENSIONS_LIBRARY})

# Structured data readers: simdjson for JSON, libfyaml for YAML; toml++ is
# used header-only (see toml_reader.cpp) and needs no library.
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(LIBFYAML REQUIRED IMPORTED_TARGET libfyaml)
target_link_libraries(quarvel_core PUBLIC PkgConfig::SIMDJSON PkgConfig::LIBFYAML)

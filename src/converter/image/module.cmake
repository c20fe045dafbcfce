# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_converter_media quarvel_process Threads::Threads)

# Image codecs: libspng (PNG, over zlib), libjpeg-turbo, giflib, libtiff, libwebp.
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(IMAGE_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
find_package(GIF REQUIRED)
target_link_libraries(${module_target} PRIVATE PkgConfig::SPNG PkgConfig::IMAGE_ZLIB PkgConfig::LIBWEBP PkgConfig::LIBTIFF
                      PkgConfig::LIBJPEG GIF::GIF)

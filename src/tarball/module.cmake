# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base)

pkg_check_modules(QUARVEL_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(${module_target} PRIVATE PkgConfig::QUARVEL_LIBARCHIVE)

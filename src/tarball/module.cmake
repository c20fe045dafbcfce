pkg_check_modules(QUARVEL_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(${module_target} PUBLIC PkgConfig::QUARVEL_LIBARCHIVE)

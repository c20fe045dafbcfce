pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quarvel_core PUBLIC PkgConfig::LIBZIP)

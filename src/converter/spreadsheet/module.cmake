pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
target_link_libraries(${module_target} PUBLIC PkgConfig::LIBGSF)

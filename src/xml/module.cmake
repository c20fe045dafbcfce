pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(${module_target} PUBLIC PkgConfig::EXPAT)

pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(quarvel_core PUBLIC PkgConfig::EXPAT)

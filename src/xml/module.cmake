# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base)

pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(${module_target} PRIVATE PkgConfig::EXPAT)

pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(${module_target} PUBLIC PkgConfig::EXPAT PkgConfig::XLSXWRITER)

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_zip PRIVATE quarvel_text quarvel_xml)

# The XLSX writer: libxlsxwriter.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(${module_target} PRIVATE PkgConfig::XLSXWRITER)

# .xls workbooks: the compound-document container.
pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
target_link_libraries(${module_target} PRIVATE PkgConfig::LIBGSF)

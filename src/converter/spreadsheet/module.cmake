# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion quarvel_converter_records quarvel_xlsx quarvel_zip
                      PRIVATE quarvel_converter_value quarvel_text quarvel_xml)

# .xls workbooks: the compound-document container.
pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
target_link_libraries(${module_target} PRIVATE PkgConfig::LIBGSF)

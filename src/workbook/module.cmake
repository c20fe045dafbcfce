# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_zip PRIVATE quarvel_text quarvel_xml)

# The XLSX writer: libxlsxwriter, opened on first use (xlsxwriter_library.cpp).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_include_directories(${module_target} PRIVATE ${XLSXWRITER_INCLUDE_DIRS})
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/workbook/xlsxwriter_library.cpp XLSXWRITER libxlsxwriter.so.4 libxlsxwriter4)

# .xls workbooks: the compound-document container, libgsf, opened on first use
# (gsf_library.cpp): its headers only, and its soname and package for the
# loader and for packaging (dlopen-libraries).
pkg_check_modules(LIBGSF REQUIRED IMPORTED_TARGET libgsf-1)
target_include_directories(${module_target} PRIVATE ${LIBGSF_INCLUDE_DIRS})
target_link_libraries(${module_target} PRIVATE quarvel_dynlib)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/workbook/gsf_library.cpp GSF libgsf-1.so.114 libgsf-1-114)

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion quarvel_zip PRIVATE quarvel_process quarvel_text quarvel_xml)

# Markdown rendering: cmark-gfm and its extensions (the extensions library ships no
# pkg-config file).
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
target_link_libraries(${module_target} PRIVATE PkgConfig::CMARK_GFM ${CMARK_GFM_EXTENSIONS_LIBRARY})
# The HTML5 parser behind the document model of HTML sources.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
target_link_libraries(${module_target} PRIVATE PkgConfig::GUMBO)

# The typeset PDF writer: Pango over cairo's PDF surface, fonts through
# fontconfig, opened on first use (pango_library.cpp): the headers only, and
# the soname and package for the loader and for packaging (dlopen-libraries).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(CAIRO_PDF REQUIRED IMPORTED_TARGET cairo-pdf)
target_include_directories(${module_target} PRIVATE ${PANGOCAIRO_INCLUDE_DIRS} ${CAIRO_PDF_INCLUDE_DIRS})
target_link_libraries(${module_target} PRIVATE quarvel_dynlib)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/document/pango_library.cpp PANGO libpangocairo-1.0.so.0 libpangocairo-1.0-0)
# PDF pages copied without drawing them (split and merge): qpdf's C interface,
# opened on first use (qpdf_library.cpp), in a child process of ours.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
target_include_directories(${module_target} PRIVATE ${QPDF_INCLUDE_DIRS})
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/converter/document/qpdf_library.cpp QPDF libqpdf.so.29 libqpdf29)

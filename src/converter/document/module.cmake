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

# The typeset PDF writer: Pango over cairo's PDF surface, fonts through fontconfig.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(CAIRO_PDF REQUIRED IMPORTED_TARGET cairo-pdf)
target_link_libraries(${module_target} PRIVATE PkgConfig::PANGOCAIRO PkgConfig::CAIRO_PDF)

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_converter quarvel_converter_conversion quarvel_term PRIVATE quarvel_base quarvel_catalogue quarvel_converter_media quarvel_listing quarvel_process quarvel_text quarvel_theme)

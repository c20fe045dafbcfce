# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion PRIVATE quarvel_converter_data quarvel_converter_document quarvel_converter_font quarvel_converter_image quarvel_converter_media quarvel_converter_spreadsheet quarvel_catalogue)

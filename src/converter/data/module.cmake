# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion quarvel_converter_records quarvel_converter_value quarvel_workbook PRIVATE quarvel_text quarvel_xml)

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base quarvel_converter_conversion quarvel_ffmpeg quarvel_update PRIVATE quarvel_converter quarvel_converter_media quarvel_converter_value quarvel_catalogue quarvel_listing quarvel_platform quarvel_term quarvel_text quarvel_theme quarvel_tui)

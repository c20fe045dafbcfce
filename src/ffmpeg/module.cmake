# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_http quarvel_platform quarvel_process quarvel_tarball quarvel_zip)

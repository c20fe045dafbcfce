# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PRIVATE quarvel_base quarvel_catalogue)

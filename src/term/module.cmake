# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_text Threads::Threads)

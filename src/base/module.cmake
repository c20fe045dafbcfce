# fmt, which error.h includes; the folders whose headers this one includes.
target_link_libraries(${module_target} PUBLIC fmt::fmt PRIVATE quarvel_text Threads::Threads)

# The folders whose headers this one includes (PUBLIC where its own headers do).
# dlopen is in the C library (glibc 2.34 and later); CMAKE_DL_LIBS names it elsewhere.
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE ${CMAKE_DL_LIBS})

# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base)

# libarchive is opened on first use (archive_library.cpp): its headers only, and
# its soname and package for the loader and for packaging (dlopen-libraries).
pkg_check_modules(QUARVEL_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_include_directories(${module_target} PRIVATE ${QUARVEL_LIBARCHIVE_INCLUDE_DIRS})
target_link_libraries(${module_target} PRIVATE quarvel_dynlib)
quarvel_dlopen_library(${CMAKE_SOURCE_DIR}/src/tarball/archive_library.cpp ARCHIVE libarchive.so.13 libarchive13)

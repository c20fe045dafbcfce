# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_http quarvel_platform quarvel_process quarvel_tarball)

# simdjson for the release answer; the structured data readers use it too, and
# whichever module comes first finds it.
if(NOT TARGET PkgConfig::SIMDJSON)
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
endif()
target_link_libraries(${module_target} PRIVATE PkgConfig::SIMDJSON)

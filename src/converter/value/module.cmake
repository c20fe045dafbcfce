# The folders whose headers this one includes (PUBLIC where its own headers do).
target_link_libraries(${module_target} PUBLIC quarvel_base PRIVATE quarvel_text Threads::Threads)

# Structured data readers: simdjson for JSON, libfyaml for YAML; toml++ is
# used header-only (see toml_reader.cpp) and needs no library.
if(NOT TARGET PkgConfig::SIMDJSON)  # the update check uses it too
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
endif()
pkg_check_modules(LIBFYAML REQUIRED IMPORTED_TARGET libfyaml)
target_link_libraries(${module_target} PRIVATE PkgConfig::SIMDJSON PkgConfig::LIBFYAML)

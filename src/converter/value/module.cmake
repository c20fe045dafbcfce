# Structured data readers: simdjson for JSON, libfyaml for YAML; toml++ is
# used header-only (see toml_reader.cpp) and needs no library.
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(LIBFYAML REQUIRED IMPORTED_TARGET libfyaml)
target_link_libraries(${module_target} PUBLIC PkgConfig::SIMDJSON PkgConfig::LIBFYAML)

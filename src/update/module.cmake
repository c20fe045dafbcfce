find_package(simdjson REQUIRED)
target_link_libraries(${module_target} PUBLIC simdjson::simdjson)

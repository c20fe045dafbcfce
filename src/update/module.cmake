find_package(simdjson REQUIRED)
target_link_libraries(quarvel_core PUBLIC simdjson::simdjson)

# The version, from the project's, for platform.h and all who include it.
target_compile_definitions(${module_target} PUBLIC QUARVEL_VERSION="${PROJECT_VERSION}")

/*
 * Copies a test's file into the folder named by an environment variable, and does nothing when
 * that is unset or empty.
 */
#include "testing/hostile.h"

#include <cstdlib>
#include <filesystem>

namespace testing_support {

void keepHostile(const std::string& path, std::string_view name) {
  const char* dir = std::getenv("QUARVEL_KEEP_HOSTILE");
  if (dir == nullptr || *dir == 0) return;
  // Errors are collected and ignored, so a failed copy can't fail the test.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::copy_file(path, std::filesystem::path(dir) / std::string(name),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace testing_support

#include "testing/fake_program.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace testing_support {

std::string writeScript(const std::string& dir, std::string_view name, std::string_view body) {
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + std::string(name);
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string recordArgs(const std::string& logPath, std::string_view then) {
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + logPath + "'\n" + std::string(then);
}

}  // namespace testing_support

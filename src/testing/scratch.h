// Test support: a scratch folder removed after the test, and small file helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(std::string_view name) const;
  // Writes `content` to path()/name (parents created) and returns its path.
  std::string write(std::string_view name, std::string_view content) const;
  // The content of path()/name, or "<missing>".
  std::string read(std::string_view name) const;

 private:
  std::string path_;
};

// The names in a folder, sorted; empty when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);

// The permission bits of a path (0 when it cannot be looked up).
unsigned modeOf(const std::string& path);

// The whole content of a file, or "<missing>".
std::string readFile(const std::string& path);

// Runs the quarvel binary with `args` in `cwd`, standard input read from
// `stdinPath`; fills its standard output and error and returns the exit status.
int runQuarvel(const std::vector<std::string>& args, const std::string& cwd, std::string* out, std::string* err,
               const std::string& stdinPath = "/dev/null");

}  // namespace testing_support

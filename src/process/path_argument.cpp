/*
 * Looks at the first path element alone: "a:b/c" gains the prefix, while "a/b:c" stays as it is.
 */
#include "process/path_argument.h"

namespace process {

std::string pathArgument(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::string_view first = path.substr(0, path.find('/'));
  if (path.front() == '-' || first.find(':') != std::string_view::npos) return "./" + std::string(path);
  return std::string(path);
}

}  // namespace process

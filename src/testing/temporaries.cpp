/*
 * Recognises hidden temporary names by pattern and masks their random part, so tests can compare
 * names that differ between runs.
 */
#include "testing/temporaries.h"

#include "testing/scratch.h"

#include <regex>

namespace testing_support {

namespace {
// The lookahead leaves the separator unconsumed, so it can also open the next match.
const std::regex kRandomPart("(^|[/\\n])(\\.[^/\\n]*)-[0-9a-f]{12}(\\.[^/.\\n]*)?(?=\\n|$|/)");
}

std::string maskTemporaries(std::string_view text) {
  return std::regex_replace(std::string(text), kRandomPart, "$1$2-*$3");
}

std::string temporaryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot splits the name: "a.tar.gz" gives ".a.tar-*.gz".
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot);
  return std::string(dir) + "." + std::string(stem) + "-*" + std::string(ext);
}

bool hasTemporaries(const std::string& dir) {
  for (const std::string& name : listDir(dir)) {
    if (maskTemporaries(name) != name) return true;
  }
  return false;
}

}  // namespace testing_support

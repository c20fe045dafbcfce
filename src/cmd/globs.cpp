/*
 * Expands shell patterns in path arguments against the file system, relative to the current
 * folder. expandGlobs hands each argument to glob, which splits off the last path element,
 * resolves the folder part by calling itself, and lets globIn match the element inside every
 * folder found.
 */
#include "cmd/globs.h"

#include "base/paths.h"
#include "base/pattern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace cmd {

namespace {

// A backslash counts as well, so a name with an escaped character goes through matching and not
// through the plain lstat.
bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// The matches of `pattern` (one element) inside the folder `dir`, names in byte order.
void globIn(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (paths::matchPattern(pattern, n)) out.push_back(paths::joinPath(dir, n));
  }
}

// All matches of a whole pattern; nullopt when it is malformed.
std::optional<std::vector<std::string>> glob(const std::string& pattern) {
  if (!paths::isWellFormedPattern(pattern)) return std::nullopt;
  std::vector<std::string> out;
  if (!hasMeta(pattern)) {
    struct stat st{};
    // lstat does not follow links, so a dangling link still counts as existing.
    if (::lstat(pattern.c_str(), &st) == 0) out.push_back(pattern);
    return out;
  }
  size_t slash = pattern.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string_view file = std::string_view(pattern).substr(slash == std::string::npos ? 0 : slash + 1);
  // The folder part without its final "/", as the shell keeps it.
  if (dir.empty()) dir = ".";
  else if (dir != "/") dir.pop_back();
  if (!hasMeta(dir)) {
    globIn(dir, file, out);
    return out;
  }
  auto dirs = glob(dir);
  if (!dirs) return std::nullopt;
  for (const std::string& d : *dirs) globIn(d, file, out);
  return out;
}

}  // namespace

std::vector<std::string> expandGlobs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    auto matches = glob(arg);
    if (!matches || matches->empty()) {
      out.push_back(arg);
      continue;
    }
    std::move(matches->begin(), matches->end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace cmd

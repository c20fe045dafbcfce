#include "listing/folder_walk.h"

#include "base/files.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace listing {

bool converts(std::string_view ext) {
  return catalogue::IsSupported(ext) && !catalogue::GetAvailableFormats(ext).empty();
}

namespace {

// The file as listed when it is a convertible regular file (links followed).
bool listable(const std::string& path, std::string_view name, std::string subfolder, std::vector<ListedFile>& out) {
  if (!converts(paths::extensionOf(path))) return false;
  int64_t size = 0;
  // Folders, FIFOs, devices, sockets and links to folders: silently out.
  if (files::pathKind(path, &size) != files::PathKind::kRegular) return false;
  out.push_back(ListedFile{path, std::string(name), std::move(subfolder), size});
  return true;
}

}  // namespace

std::vector<ListedFile> filesIn(const std::string& dir, const std::function<bool(std::string_view name)>& skip) {
  std::vector<ListedFile> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || e->d_type == DT_DIR) continue;  // also "." and ".."
    if (skip && skip(e->d_name)) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) listable(paths::joinPath(dir, name), name, "", out);
  return out;
}

std::vector<ListedFile> filesUnder(const std::string& dir) {
  std::vector<ListedFile> out;
  // Folders still to read, each with its path relative to `dir`.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const std::string folder = rel.empty() ? dir : paths::joinPath(dir, rel);
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;  // hidden, "." and ".."
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      std::string path = paths::joinPath(folder, name);
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {  // a link to a folder is no folder to lstat
        pending.push_back(rel.empty() ? name : rel + "/" + name);
        continue;
      }
      listable(path, name, rel, out);
    }
  }
  std::sort(out.begin(), out.end(), [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace listing

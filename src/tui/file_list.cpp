#include "tui/file_list.h"

#include "base/paths.h"
#include "catalogue/catalogue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tui {

bool makeFileEntry(const std::string& path, const FileInfo& info, fileEntry& out) {
  const std::string ext = paths::extensionOf(path);
  if (!catalogue::IsSupported(ext)) return false;
  std::span<const std::string> formats = catalogue::GetAvailableFormats(ext);
  if (formats.empty()) return false;
  const std::string target = catalogue::GetDefaultTarget(ext);
  auto it = std::find(formats.begin(), formats.end(), target);

  out = fileEntry{};
  out.path = path;
  out.name = info.name;
  out.ext = ext;
  out.size = info.size;
  out.category = catalogue::DetectCategory(ext);
  out.targetFormat = target;
  out.formats = formats;
  out.formatIdx = it == formats.end() ? 0 : static_cast<int>(it - formats.begin());
  return true;
}

bool isRegularFile(const std::string& path, int64_t* size) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

std::vector<fileEntry> expandDir(const std::string& dir, const std::function<bool(std::string_view name)>& skip) {
  std::vector<fileEntry> out;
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
  for (const std::string& name : names) {
    std::string path = paths::joinPath(dir, name);
    int64_t size = 0;
    if (!isRegularFile(path, &size)) continue;  // folders, FIFOs, devices, sockets: silently out
    fileEntry entry;
    if (makeFileEntry(path, FileInfo{name, size, false}, entry)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<fileEntry> expandTree(const std::string& dir) {
  std::vector<fileEntry> out;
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
      int64_t size = 0;
      if (!isRegularFile(path, &size)) continue;  // FIFOs, devices, sockets, links to folders: silently out
      fileEntry entry;
      if (makeFileEntry(path, FileInfo{name, size, false}, entry)) {
        entry.subfolder = rel;
        out.push_back(std::move(entry));
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const fileEntry& a, const fileEntry& b) { return a.path < b.path; });
  return out;
}

std::vector<fileEntry> buildFileList(std::span<const std::string> paths, bool recursive) {
  std::vector<fileEntry> out;
  for (const std::string& path : paths) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::vector<fileEntry> inside = recursive ? expandTree(path) : expandDir(path);
      std::move(inside.begin(), inside.end(), std::back_inserter(out));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // a FIFO, device or socket is never read
    fileEntry entry;
    if (makeFileEntry(path, FileInfo{paths::baseName(path), static_cast<int64_t>(st.st_size), false}, entry)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace tui

/*
 * Turns paths into the entries the screen shows. buildFileList looks up each path's kind: a folder
 * goes through a listing function and entriesOf, a regular file straight to makeFileEntry, which
 * both routes share as the one filter for supported files. Unsupported files drop out silently, so
 * the result can be shorter than the input, or empty.
 */
#include "tui/file_list.h"

#include "base/files.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "listing/folder_walk.h"

#include <algorithm>

namespace tui {

bool makeFileEntry(const std::string& path, const FileInfo& info, fileEntry& out) {
  const std::string ext = paths::extensionOf(path);
  if (!catalogue::IsSupported(ext)) return false;
  std::span<const std::string> formats = catalogue::GetAvailableFormats(ext);
  if (formats.empty()) return false;
  const std::string target = catalogue::GetDefaultTarget(ext);
  auto it = std::find(formats.begin(), formats.end(), target);

  // Nothing is written to `out` before this point, so a refused file leaves it untouched; from
  // here a reused entry loses its old status, outputs and own settings.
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

namespace {

// The screen's entries for files a folder walk listed.
std::vector<fileEntry> entriesOf(std::vector<listing::ListedFile> listed) {
  std::vector<fileEntry> out;
  out.reserve(listed.size());
  for (listing::ListedFile& file : listed) {
    fileEntry entry;
    if (makeFileEntry(file.path, FileInfo{std::move(file.name), file.size, false}, entry)) {
      // Set only after makeFileEntry, which resets the whole entry and would wipe it.
      entry.subfolder = std::move(file.subfolder);
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace

std::vector<fileEntry> expandDir(const std::string& dir, const std::function<bool(std::string_view name)>& skip) {
  return entriesOf(listing::filesIn(dir, skip));
}

std::vector<fileEntry> expandTree(const std::string& dir) { return entriesOf(listing::filesUnder(dir)); }

std::vector<fileEntry> buildFileList(std::span<const std::string> paths, bool recursive) {
  std::vector<fileEntry> out;
  for (const std::string& path : paths) {
    int64_t size = 0;
    const files::PathKind kind = files::pathKind(path, &size);
    if (kind == files::PathKind::kFolder) {
      std::vector<fileEntry> inside = recursive ? expandTree(path) : expandDir(path);
      // A folder's entries are taken whole, not copied into a list twice their size.
      if (out.empty()) {
        out = std::move(inside);
        continue;
      }
      // Grows at least twofold, so that many small folders do not each cause a reallocation. With
      // 100 entries in a capacity of 100 and 10 to add, it reserves max(110, 200) = 200.
      if (out.capacity() < out.size() + inside.size()) out.reserve(std::max(out.size() + inside.size(), 2 * out.capacity()));
      std::move(inside.begin(), inside.end(), std::back_inserter(out));
      continue;
    }
    if (kind != files::PathKind::kRegular) continue;  // missing, or a FIFO, device or socket: never read
    fileEntry entry;
    if (makeFileEntry(path, FileInfo{paths::baseName(path), size, false}, entry)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace tui

#include "cmd/batch_list.h"

#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "tui/file_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace cmd {

namespace {

// strerror's text with a lower-case first letter: "no such file or directory".
std::string reasonOf(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<BatchItem> buildBatchList(std::span<const std::string> paths, bool recursive) {
  std::vector<BatchItem> items;
  std::unordered_set<std::string> seen;
  auto add = [&](BatchItem item) {
    if (seen.insert(paths::cleanPath(item.path)).second) items.push_back(std::move(item));
  };
  for (const std::string& path : paths) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      add(BatchItem{.path = path, .name = paths::baseName(path), .problem = reasonOf(errno)});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      for (tui::fileEntry& e : recursive ? tui::expandTree(path) : tui::expandDir(path)) {
        add(BatchItem{.path = std::move(e.path), .name = std::move(e.name), .subfolder = std::move(e.subfolder),
                      .size = e.size});
      }
      continue;
    }
    const std::string ext = paths::extensionOf(path);
    BatchItem item{.path = path, .name = paths::baseName(path), .size = static_cast<int64_t>(st.st_size)};
    if (!S_ISREG(st.st_mode)) {
      item.problem = "not a regular file";  // a FIFO, device or socket, or a link to one: never read
    } else if (!catalogue::IsSupported(ext) || catalogue::GetAvailableFormats(ext).empty()) {
      item.problem = "unsupported file type: " + ext;
    }
    add(std::move(item));
  }
  return items;
}

}  // namespace cmd

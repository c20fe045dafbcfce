/*
 * Turns the paths a user named into an ordered list of work items without opening the files for
 * their content. Each path is looked up first, then becomes one item, one item with a problem, or
 * the files found in a folder. Everything passes through one duplicate filter, so list order is
 * the order of first appearance.
 */
#include "cmd/batch_list.h"

#include "base/files.h"
#include "base/paths.h"
#include "listing/folder_walk.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace cmd {

namespace {

// strerror's text with a lower-case first letter: "no such file or directory".
std::string reasonOf(int err) {
  // runBatch compares this text word for word with "no such file or directory" to report the kind
  // "io", so the lower-case form matters.
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<BatchItem> buildBatchList(std::span<const std::string> paths, bool recursive) {
  std::vector<BatchItem> items;
  std::unordered_set<std::string> seen;
  auto add = [&](BatchItem item) {
    // The first spelling wins: "data.json" followed by "./data.json" keeps the former. Problem
    // items pass here too, so a missing path named twice is reported once.
    if (seen.insert(paths::cleanPath(item.path)).second) items.push_back(std::move(item));
  };
  for (const std::string& path : paths) {
    int64_t size = 0;
    int err = 0;
    const files::PathKind kind = files::pathKind(path, &size, &err);
    if (kind == files::PathKind::kMissing) {
      add(BatchItem{.path = path, .name = paths::baseName(path), .problem = reasonOf(err)});
      continue;
    }
    if (kind == files::PathKind::kFolder) {
      std::vector<listing::ListedFile> found = recursive ? listing::filesUnder(path) : listing::filesIn(path);
      // Tested before duplicates are dropped: a folder whose files were all listed earlier adds
      // nothing and is no problem.
      if (found.empty()) add(BatchItem{.path = path, .name = paths::baseName(path), .problem = "no supported files"});
      for (listing::ListedFile& f : found) {
        add(BatchItem{.path = std::move(f.path), .name = std::move(f.name), .subfolder = std::move(f.subfolder),
                      .size = f.size});
      }
      continue;
    }
    const std::string ext = paths::extensionOf(path);
    BatchItem item{.path = path, .name = paths::baseName(path), .size = size};
    if (kind != files::PathKind::kRegular) {
      item.problem = "not a regular file";  // a FIFO, device or socket, or a link to one: never read
    } else if (!listing::converts(ext)) {
      item.problem = "unsupported file type: " + ext;
    }
    add(std::move(item));
  }
  return items;
}

}  // namespace cmd

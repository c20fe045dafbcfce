#include "tui/model.h"

#include "base/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tui {
namespace {

constexpr std::chrono::seconds kRefreshInterval{2};

void setFormat(fileEntry& e, int idx) {
  e.formatIdx = idx;
  e.targetFormat = e.formats[static_cast<size_t>(idx)];
}

struct DirItem {
  std::string name;
  unsigned char type;
};

// The names in `dir` that do not begin with ".", sorted by byte order; false
// when the folder cannot be read.
bool readFolder(const std::string& dir, std::vector<DirItem>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    out.push_back(DirItem{e->d_name, e->d_type});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirItem& a, const DirItem& b) { return a.name < b.name; });
  return true;
}

}  // namespace

Services defaultServices() {
  return Services{
      .convert = [](const std::string& input, const std::string& target, const std::string& outputDir,
                    std::span<const std::string> listed) { return converter::Convert(input, target, outputDir, listed); },
      .open = systemOpen,
      .now = [] { return Clock::now(); },
  };
}

Model New(std::span<const std::string> paths, const std::string& outputDir) {
  Model m;
  m.files = buildFileList(paths);
  m.keys = DefaultKeyMap();
  m.outputDir = outputDir;
  m.services = defaultServices();
  return m;
}

term::Cmd refreshTimer() {
  return term::Tick(kRefreshInterval, [] { return term::Msg(refreshFilesMsg{}); });
}

term::Cmd Init(const Model&) { return refreshTimer(); }

term::Cmd Update(Model& m, const term::Msg& msg) {
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    m.width = size->width;
    m.height = size->height;
    return {};
  }
  if (std::any_cast<refreshFilesMsg>(&msg)) {
    checkForNewFiles(m);
    return refreshTimer();
  }
  if (const auto* done = std::any_cast<conversionDoneMsg>(&msg)) {
    if (done->index >= 0 && static_cast<size_t>(done->index) < m.files.size()) {
      fileEntry& e = m.files[static_cast<size_t>(done->index)];
      if (done->result.Err) {
        e.status = "error";
        e.error = done->result.Err->text();
      } else {
        e.status = "done";
        e.outputPath = done->result.OutputPath;
      }
      ++m.converted;
    }
    return convertNext(m);
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return handleKey(m, *key);
  return {};
}

term::Cmd handleKey(Model& m, const term::KeyMsg& key) { return handleFileListKey(m, key); }

term::Cmd handleFileListKey(Model& m, const term::KeyMsg& key) {
  const bool running = runInProgress(m);
  const bool empty = m.files.empty();
  const std::string& k = key.key;
  const KeyMap& km = m.keys;
  fileEntry* entry = empty ? nullptr : &m.files[static_cast<size_t>(m.cursor)];

  if (matches(k, km.Quit)) return term::Quit();
  if (matches(k, km.Up)) {
    if (m.cursor > 0) {
      --m.cursor;
      ensureVisible(m);
    }
    return {};
  }
  if (matches(k, km.Down)) {
    if (!empty && static_cast<size_t>(m.cursor) + 1 < m.files.size()) {
      ++m.cursor;
      ensureVisible(m);
    }
    return {};
  }
  if (matches(k, km.Help)) {
    m.showHelp = !m.showHelp;
    return {};
  }
  if (matches(k, km.Space)) {
    if (!running && entry) entry->selected = !entry->selected;
    return {};
  }
  if (matches(k, km.Left)) {
    if (!running && entry && entry->formatIdx > 0) setFormat(*entry, entry->formatIdx - 1);
    return {};
  }
  if (matches(k, km.Right) || matches(k, km.Tab)) {
    if (!running && entry && static_cast<size_t>(entry->formatIdx) + 1 < entry->formats.size())
      setFormat(*entry, entry->formatIdx + 1);
    return {};
  }
  if (matches(k, km.SelectAll)) {
    if (!running) {
      bool all = std::all_of(m.files.begin(), m.files.end(), [](const fileEntry& e) { return e.selected; });
      for (fileEntry& e : m.files) e.selected = !all;
    }
    return {};
  }
  if (matches(k, km.Delete)) {
    if (!running && entry) {
      m.files.erase(m.files.begin() + m.cursor);
      if (static_cast<size_t>(m.cursor) >= m.files.size() && m.cursor > 0) --m.cursor;
      ensureVisible(m);
    }
    return {};
  }
  if (matches(k, km.Convert) || matches(k, km.Enter)) {
    if (running) return {};
    return startConversion(m);
  }
  if (matches(k, km.Preview)) {
    if (entry) openFile(m, entry->status == "done" && !entry->outputPath.empty() ? entry->outputPath : entry->path);
    return {};
  }
  if (matches(k, km.Reset)) {
    if (!running && entry && (entry->status == "done" || entry->status == "error")) {
      entry->status = "idle";
      entry->error.clear();
      entry->outputPath.clear();
    }
    return {};
  }
  if (matches(k, km.Refresh)) {
    checkForNewFiles(m);
    return {};
  }
  return {};
}

term::Cmd startConversion(Model& m) {
  int count = static_cast<int>(std::count_if(m.files.begin(), m.files.end(), [](const fileEntry& e) {
    return e.selected && e.status == "idle";
  }));
  if (count == 0) return {};
  m.totalToConv = count;
  m.converted = 0;
  m.startTime = m.services.now ? m.services.now() : Clock::now();
  return convertNext(m);
}

term::Cmd convertNext(Model& m) {
  auto it = std::find_if(m.files.begin(), m.files.end(),
                         [](const fileEntry& e) { return e.selected && e.status == "idle"; });
  if (it == m.files.end()) return {};
  it->status = "converting";
  int index = static_cast<int>(it - m.files.begin());
  std::vector<std::string> listed;
  listed.reserve(m.files.size());
  for (const fileEntry& e : m.files) listed.push_back(e.path);
  return term::Run([convert = m.services.convert, path = it->path, target = it->targetFormat,
                    outputDir = m.outputDir, index, listed = std::move(listed)]() -> term::Msg {
    converter::Result r = convert ? convert(path, target, outputDir, listed)
                                  : converter::Convert(path, target, outputDir, listed);
    return conversionDoneMsg{index, std::move(r)};
  });
}

void checkForNewFiles(Model& m) {
  if (m.files.empty()) return;
  std::set<std::string> folders;
  std::unordered_set<std::string> listed;
  listed.reserve(m.files.size() * 2);
  for (const fileEntry& e : m.files) {
    folders.insert(paths::dirPath(e.path));
    listed.insert(paths::cleanPath(e.path));
  }
  for (const std::string& folder : folders) {
    std::vector<DirItem> items;
    if (!readFolder(folder, items)) continue;
    for (const DirItem& item : items) {
      if (item.type == DT_DIR) continue;
      std::string path = paths::joinPath(folder, item.name);
      if (listed.contains(path)) continue;
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) continue;
      fileEntry entry;
      if (!makeFileEntry(path, FileInfo{item.name, static_cast<int64_t>(st.st_size), false}, entry)) continue;
      listed.insert(path);
      m.files.push_back(std::move(entry));
    }
  }
}

bool runInProgress(const Model& m) { return m.totalToConv > 0 && m.converted < m.totalToConv; }

int maxVisibleFiles(const Model& m) { return std::max(m.height - 12, 3); }

void ensureVisible(Model& m) {
  if (m.cursor < m.scroll) m.scroll = m.cursor;
  if (m.cursor >= m.scroll + maxVisibleFiles(m)) m.scroll = m.cursor - maxVisibleFiles(m) + 1;
}

void openFile(const Model& m, const std::string& path) {
  if (m.services.open) m.services.open(path);
}

}  // namespace tui

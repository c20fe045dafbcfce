#include "tui/model.h"

#include "base/files.h"
#include "base/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <memory>
#include <iterator>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace tui {
namespace {

constexpr std::chrono::seconds kRefreshInterval{2};

void setFormat(fileEntry& e, int idx) {
  e.formatIdx = idx;
  e.targetFormat = e.formats[static_cast<size_t>(idx)];
}

// A set of names in one open-addressed table: no allocation per name.
class NameSet {
 public:
  explicit NameSet(const std::vector<std::string_view>& names) {
    size_t cap = 16;
    while (cap < names.size() * 2) cap *= 2;
    slots_.assign(cap, std::string_view());
    used_.assign(cap, false);
    for (std::string_view n : names) insert(n);
  }
  bool contains(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      if (!used_[i]) return false;
      if (slots_[i] == name) return true;
    }
  }

 private:
  void insert(std::string_view name) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      if (!used_[i]) {
        slots_[i] = name;
        used_[i] = true;
        return;
      }
      if (slots_[i] == name) return;
    }
  }
  std::vector<std::string_view> slots_;
  std::vector<bool> used_;
};

// The listed paths in clean form, as a set of names for each folder. Views
// point into the entries' paths, which must outlive the index.
class ListedIndex {
 public:
  explicit ListedIndex(const std::vector<fileEntry>& files) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> byFolder;
    std::vector<std::string_view>* last = nullptr;
    std::string_view lastFolder;
    for (const fileEntry& e : files) {
      std::string_view clean = e.path;
      if (!paths::isClean(clean)) clean = owned_.emplace_back(paths::cleanPath(e.path));
      if (clean == "/") continue;  // the root is a folder, never a candidate
      size_t slash = clean.rfind('/');
      std::string_view folder = paths::cleanDirPath(clean);
      std::string_view name = slash == std::string_view::npos ? clean : clean.substr(slash + 1);
      if (!last || folder != lastFolder) {  // neighbours mostly share one folder
        last = &byFolder[folder];
        lastFolder = folder;
      }
      last->push_back(name);
    }
    for (auto& [folder, names] : byFolder) folders_.emplace_back(std::string(folder), NameSet(names));
    std::sort(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Each watched folder, in byte order, with the names listed in it.
  const std::vector<std::pair<std::string, NameSet>>& folders() const { return folders_; }

 private:
  std::deque<std::string> owned_;  // clean forms of paths not already clean; stable addresses
  std::vector<std::pair<std::string, NameSet>> folders_;
};

}  // namespace

Services defaultServices() {
  return Services{
      // One reservation for the whole session: a later run never writes
      // over an output an earlier one made from another input.
      .convert = [reservations = std::make_shared<converter::OutputReservations>()](
                     converter::Conversion job, const std::string& outputDir, std::span<const std::string> listed) {
        return converter::Convert(std::move(job), outputDir, listed, reservations.get());
      },
      .open = systemOpen,
      .now = [] { return Clock::now(); },
  };
}

Model New(std::span<const std::string> paths, const std::string& outputDir, bool recursive) {
  Model m;
  m.files = buildFileList(paths, recursive);
  m.recursive = recursive;
  if (recursive) {
    for (const std::string& p : paths) {
      struct stat st{};
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) m.roots.push_back(p);
    }
  }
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
  std::string outputDir = m.outputDir;
  const bool sub = !outputDir.empty() && !it->subfolder.empty();
  if (sub) outputDir = paths::joinPath(outputDir, it->subfolder);
  converter::Conversion job;
  job.input = it->path;
  job.target = it->targetFormat;
  job.settings = m.settingsFor ? m.settingsFor(it->targetFormat) : m.settings;
  return term::Run([convert = m.services.convert, job = std::move(job), path = it->path,
                    outputDir = std::move(outputDir), sub, index, listed = std::move(listed)]() -> term::Msg {
    // Running out of memory anywhere in the work fails this file only.
    try {
      if (sub) {
        if (Status made = files::makeDirs(outputDir, 0755); !made)
          return conversionDoneMsg{index, converter::Result{path, "", wrapError("creating output folder", made.error())}};
      }
      converter::Result r = convert ? convert(job, outputDir, listed) : converter::Convert(job, outputDir, listed);
      return conversionDoneMsg{index, std::move(r)};
    } catch (const std::bad_alloc&) {
      return conversionDoneMsg{index, converter::Result{path, "", Error("out of memory")}};
    }
  });
}

void checkForNewFiles(Model& m) {
  if (m.recursive) {
    // The trees of the named folders first, so that their files keep the
    // subfolder their outputs go to.
    std::unordered_set<std::string> known;
    for (const fileEntry& e : m.files) known.insert(paths::cleanPath(e.path));
    for (const std::string& root : m.roots) {
      for (fileEntry& e : expandTree(root)) {
        if (known.insert(paths::cleanPath(e.path)).second) m.files.push_back(std::move(e));
      }
    }
  }
  if (m.files.empty()) return;
  std::vector<fileEntry> added;
  {
    const ListedIndex listed(m.files);
    for (const auto& [folder, names] : listed.folders()) {
      std::vector<fileEntry> fresh = expandDir(folder, [&names = names](std::string_view name) { return names.contains(name); });
      std::move(fresh.begin(), fresh.end(), std::back_inserter(added));
    }
  }
  std::move(added.begin(), added.end(), std::back_inserter(m.files));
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

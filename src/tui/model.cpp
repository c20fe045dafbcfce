#include "tui/model.h"

#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "converter/conversion/setting_words.h"
#include "converter/file_facts.h"
#include "text/printable.h"
#include "text/unicode.h"
#include "text/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <memory>
#include <iterator>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace tui {
namespace {

constexpr std::chrono::seconds kRefreshInterval{2};
// While a run goes on the screen hears of it at least this often (the
// elapsed time and the percentages move), and a finished job shows within
// kRunSettle of the first news, in batches.
constexpr std::chrono::milliseconds kRunRefresh{200};
constexpr std::chrono::milliseconds kRunSettle{40};
// A job's share of the work: its input's bytes and a fixed cost per file,
// so that many small files and one large one both give a fair estimate.
constexpr double kWorkPerFile = 64 * 1024;

// Index and name must change together. The callers check `idx` against the ends of formats first;
// there is no check here.
void setFormat(fileEntry& e, int idx) {
  e.formatIdx = idx;
  e.targetFormat = e.formats[static_cast<size_t>(idx)];
}

// The cursor row moves `step` formats on; with rows selected, each selected
// row whose format offers the cursor row's new target takes it too. Refused
// past either end of the cursor row's formats.
void changeTarget(Model& m, int step) {
  fileEntry& cur = m.files[static_cast<size_t>(m.cursor)];
  const int idx = cur.formatIdx + step;
  if (idx < 0 || static_cast<size_t>(idx) >= cur.formats.size()) return;
  setFormat(cur, idx);
  const std::string target = cur.targetFormat;
  for (fileEntry& e : m.files) {
    if (!e.selected || e.status == "converting") continue;
    auto it = std::find(e.formats.begin(), e.formats.end(), target);
    if (it != e.formats.end()) setFormat(e, static_cast<int>(it - e.formats.begin()));
  }
}

void moveTo(Model& m, int row) {
  if (m.files.empty()) return;
  m.cursor = std::clamp(row, 0, static_cast<int>(m.files.size()) - 1);
  ensureVisible(m);
}

// A screen on (`pages` 1) or back (-1): the list and the cursor move together.
void movePage(Model& m, int pages) {
  if (m.files.empty()) return;
  const int page = maxVisibleFiles(m);
  const int count = static_cast<int>(m.files.size());
  m.scroll = std::clamp(m.scroll + pages * page, 0, std::max(count - page, 0));
  moveTo(m, m.cursor + pages * page);
}

void say(Model& m, std::string text, bool error = false) {
  m.notice = std::move(text);
  m.noticeIsError = error;
}

std::string lowered(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t cp = text::decodeUtf8(s, i);
    if (cp == text::kInvalidUtf8) out.append(s.substr(at, i - at));
    else text::appendUtf8(out, text::toLower(cp));
  }
  return out;
}

// The first row from `from` on in direction `dir` (1 or -1), going round
// the end, whose name contains `query`; -1 when none does.
int findMatch(const Model& m, int from, int dir, std::string_view query) {
  const int count = static_cast<int>(m.files.size());
  if (count == 0 || query.empty()) return -1;
  const std::string q = lowered(query);
  for (int k = 0; k < count; ++k) {
    const int i = ((from + dir * k) % count + count) % count;
    if (lowered(m.files[static_cast<size_t>(i)].name).find(q) != std::string::npos) return i;
  }
  return -1;
}

void sayNoMatch(Model& m, std::string_view query) { say(m, fmt::format("no name contains \"{}\"", query), true); }

// Moves to the next (dir 1) or previous (-1) row that matches the search.
void repeatSearch(Model& m, int dir) {
  if (m.search.empty()) {
    say(m, "no search yet: / searches names");
    return;
  }
  const int at = findMatch(m, m.cursor + dir, dir, m.search);
  if (at < 0) sayNoMatch(m, m.search);
  else moveTo(m, at);
}

// The setting `name` of `from` alone.
converter::Settings only(const converter::Settings& from, std::string_view name) {
  converter::Settings s;
  if (name == "quality") s.quality = from.quality;
  else if (name == "lossless") s.lossless = from.lossless;
  else if (name == "resize") s.resize = from.resize;
  else if (name == "strip") s.strip = from.strip;
  else if (name == "keep-dates") s.keepDates = from.keepDates;
  else if (name == "sheet") s.sheet = from.sheet;
  else if (name == "delimiter") s.delimiter = from.delimiter;
  else if (name == "pages") s.pages = from.pages;
  else if (name == "dpi") s.dpi = from.dpi;
  else if (name == "page-size") s.pageSize = from.pageSize;
  return s;
}
static_assert(std::size(converter::kSettingNames) == 10, "a new setting: copy it in only() too");

// The settings line's Enter: its words become the settings of the selected
// rows (the cursor's row when none is selected), less what a row's
// conversion does not take, which the bottom bar names.
void applySettingsLine(Model& m) {
  Expected<converter::Settings> parsed = converter::parseSettingWords(m.editor.text());
  if (!parsed) {
    say(m, parsed.error().text(), true);
    return;  // the line stays open to be mended
  }
  const bool anySelected = std::any_of(m.files.begin(), m.files.end(), [](const fileEntry& e) { return e.selected; });
  std::vector<std::string> dropped;
  int set = 0;
  for (size_t i = 0; i < m.files.size(); ++i) {
    fileEntry& e = m.files[i];
    if (anySelected ? !e.selected : static_cast<int>(i) != m.cursor) continue;
    if (e.status == "converting" || e.status == "waiting") continue;  // its job has its settings already
    converter::Settings kept;
    for (std::string_view name : converter::givenSettings(*parsed)) {
      if (converter::Accepts(e.ext, e.targetFormat, name)) {
        kept = converter::overlay(kept, only(*parsed, name));
      } else {
        std::string why = fmt::format("--{} does not apply to {} -> {}", name, e.ext, e.targetFormat);
        if (std::find(dropped.begin(), dropped.end(), why) == dropped.end()) dropped.push_back(std::move(why));
      }
    }
    if (kept == runSettings(m, e.targetFormat)) e.settings.reset();
    else e.settings = kept;
    ++set;
  }
  m.line = BottomLine::none;
  if (!dropped.empty()) {
    std::string text = dropped.front();
    if (dropped.size() > 1) text += fmt::format(" (and {} more)", dropped.size() - 1);
    say(m, text, true);
  } else {
    say(m, fmt::format("settings set for {} {}", set, set == 1 ? "file" : "files"));
  }
}

// A key while a line is open at the bottom.
void handleLineKey(Model& m, const std::string& k) {
  if (m.line == BottomLine::search) {
    if (k == "esc") {
      m.line = BottomLine::none;
      m.search.clear();
      return;
    }
    if (k == "enter") {
      m.line = BottomLine::none;
      m.search = m.editor.text();
      return;
    }
    if (!m.editor.handle(k)) return;
    // Each change looks again from where the search began.
    const int at = findMatch(m, m.searchFrom, 1, m.editor.text());
    if (at >= 0) moveTo(m, at);
    else if (!m.editor.text().empty()) sayNoMatch(m, m.editor.text());
    return;
  }
  if (k == "esc") {
    m.line = BottomLine::none;
    return;
  }
  if (k == "enter") {
    applySettingsLine(m);
    return;
  }
  m.editor.handle(k);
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
  // The distinct names, and those of them that begin with "." (which a folder read passes over).
  size_t size() const { return size_; }
  size_t hidden() const { return hidden_; }
  template <typename F>
  void forEach(F&& f) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (used_[i]) f(slots_[i]);
  }

 private:
  void insert(std::string_view name) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      if (!used_[i]) {
        slots_[i] = name;
        used_[i] = true;
        ++size_;
        hidden_ += !name.empty() && name[0] == '.';
        return;
      }
      if (slots_[i] == name) return;
    }
  }
  std::vector<std::string_view> slots_;
  std::vector<bool> used_;
  size_t size_ = 0, hidden_ = 0;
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
        // An unordered_map keeps its values in place when it rehashes, so `last` stays valid while
        // other folders are added.
        last = &byFolder[folder];
        lastFolder = folder;
      }
      last->push_back(name);
    }
    for (auto& [folder, names] : byFolder) folders_.emplace_back(std::string(folder), NameSet(names));
    // Without the sort, new files would be appended in the hash order of their folders.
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
  // One reservation for the whole session: a later run never writes over
  // an output an earlier one made from another input.
  auto reservations = std::make_shared<converter::OutputReservations>();
  return Services{
      .reserve = [reservations](const std::string& input, const std::string& target, const std::string& outputDir,
                                std::span<const std::string> listed) {
        return reservations->reserve(input, target, outputDir, listed);
      },
      .reserveMore = [reservations](const std::string& input, std::string_view suffix, const std::string& target,
                                    const std::string& output, std::span<const std::string> listed) {
        return reservations->reserveMore(input, suffix, target, output, listed);
      },
      .convert = [](converter::Conversion job) { return converter::ConvertTo(std::move(job)); },
      .open = systemOpen,
      .now = [] { return Clock::now(); },
  };
}

std::string shownPath(const std::string& path, const std::string& cwd) {
  std::string clean = paths::cleanPath(path);
  if (clean.empty() || clean[0] != '/' || cwd.empty()) return clean;
  const std::string base = paths::cleanPath(cwd);
  if (base == "/") return clean.size() > 1 ? clean.substr(1) : clean;
  if (clean.size() > base.size() && clean.compare(0, base.size(), base) == 0 && clean[base.size()] == '/')
    return clean.substr(base.size() + 1);
  return clean;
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
  if (char cwd[4096]; ::getcwd(cwd, sizeof cwd)) m.cwd = cwd;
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
  if (const auto* news = std::any_cast<runNewsMsg>(&msg)) return takeNews(m, *news);
  if (const auto* facts = std::any_cast<factsMsg>(&msg)) {
    say(m, facts->name + ": " + facts->text, facts->failed);
    return {};
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return handleKey(m, *key);
  return {};
}

term::Cmd handleKey(Model& m, const term::KeyMsg& key) {
  m.notice.clear();
  if (m.line != BottomLine::none) {
    if (key.key == "ctrl+c") return term::Quit();
    handleLineKey(m, key.key);
    return {};
  }
  return handleFileListKey(m, key);
}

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
    if (!running && entry) changeTarget(m, -1);
    return {};
  }
  if (matches(k, km.Right) || matches(k, km.Tab)) {
    if (!running && entry) changeTarget(m, 1);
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
  if (matches(k, km.Info)) {
    if (!entry) return {};
    // Away from the loop: a large file never holds the screen up.
    const std::string name = text::shownName(entry->name);
    say(m, name + ": looking into it\u2026");
    return term::Run([path = entry->path, name]() -> term::Msg {
      try {
        Expected<std::string> facts = converter::FileFacts(path);
        if (!facts) return factsMsg{name, facts.error().text(), true};
        return factsMsg{name, std::move(*facts)};
      } catch (const std::bad_alloc&) {
        return factsMsg{name, "out of memory", true};
      }
    });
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
      entry->warning.clear();
    }
    return {};
  }
  if (matches(k, km.Refresh)) {
    checkForNewFiles(m);
    return {};
  }
  if (matches(k, km.First)) {
    moveTo(m, 0);
    return {};
  }
  if (matches(k, km.Last)) {
    moveTo(m, static_cast<int>(m.files.size()) - 1);
    return {};
  }
  if (matches(k, km.PageDown)) {
    movePage(m, 1);
    return {};
  }
  if (matches(k, km.PageUp)) {
    movePage(m, -1);
    return {};
  }
  if (matches(k, km.Search)) {
    if (empty) return {};
    m.line = BottomLine::search;
    m.editor = LineEditor();
    m.searchFrom = m.cursor;
    return {};
  }
  if (matches(k, km.NextMatch)) {
    repeatSearch(m, 1);
    return {};
  }
  if (matches(k, km.PrevMatch)) {
    repeatSearch(m, -1);
    return {};
  }
  if (matches(k, km.Settings)) {
    if (!entry || entry->status == "converting" || entry->status == "waiting") return {};
    m.line = BottomLine::settings;
    m.editor = LineEditor(converter::settingWords(settingsOf(m, *entry)));
    return {};
  }
  return {};
}

bool wantsConversion(const fileEntry& e) {
  if (!e.selected) return false;
  if (e.status == "idle") return true;
  return (e.status == "done" || e.status == "error") && e.formatIdx != e.convertedIdx;
}

namespace {

// Waits for news of the run on `board` (after calling `start`, when set) and brings it to the loop.
term::Cmd watchRun(std::shared_ptr<RunBoard> board, std::function<void()> start = {}) {
  return term::Run([board = std::move(board), start = std::move(start)]() -> term::Msg {
    if (start) start();
    board->waitForNews(kRunRefresh, kRunSettle);
    return runNewsMsg{board};
  });
}

}  // namespace

term::Cmd startConversion(Model& m) {
  std::vector<int> picked;
  for (size_t i = 0; i < m.files.size(); ++i)
    if (wantsConversion(m.files[i])) picked.push_back(static_cast<int>(i));
  if (picked.empty()) return {};

  // Every output keeps off every listed file.
  auto listed = std::make_shared<std::vector<std::string>>();
  listed->reserve(m.files.size());
  for (const fileEntry& e : m.files) listed->push_back(e.path);
  std::vector<RunJob> jobs;
  jobs.reserve(picked.size());
  m.runWeights.clear();
  m.runWork = m.runDone = 0;
  for (int i : picked) {
    fileEntry& e = m.files[static_cast<size_t>(i)];
    std::string outputDir = m.outputDir;
    const bool sub = !outputDir.empty() && !e.subfolder.empty();
    if (sub) outputDir = paths::joinPath(outputDir, e.subfolder);
    RunJob job;
    job.job.input = e.path;
    job.job.target = e.targetFormat;
    job.job.settings = settingsOf(m, e);
    if (sub) job.makeFolder = outputDir;
    job.outputDir = std::move(outputDir);
    job.bytes = e.size;
    jobs.push_back(std::move(job));
    e.status = "waiting";
    e.progress = -1;
    e.warning.clear();
    m.runWeights.push_back(static_cast<double>(std::max<int64_t>(e.size, 0)) + kWorkPerFile);
    m.runWork += m.runWeights.back();
  }
  m.runEntries = std::move(picked);
  m.runFinished.assign(m.runEntries.size(), false);
  m.totalToConv = static_cast<int>(m.runEntries.size());
  m.converted = 0;
  m.startTime = m.services.now ? m.services.now() : Clock::now();
  m.run = std::make_shared<RunBoard>(jobs.size());

  const int slots = m.jobs > 0 ? m.jobs : static_cast<int>(parallel::availableWorkers());
  ConvertJob convert = m.services.convert ? m.services.convert
                                          : ConvertJob([](converter::Conversion job) { return converter::ConvertTo(std::move(job)); });
  // The names are reserved on the run's thread, in list order before any
  // job starts: a long list does not hold the screen up.
  NameJob name = [reserve = m.services.reserve, reserveMore = m.services.reserveMore, listed](RunJob& j) {
    converter::Conversion& job = j.job;
    job.output = reserve ? reserve(job.input, job.target, j.outputDir, *listed)
                         : converter::outputPathFor(job.input, job.target, j.outputDir, *listed);
    if (!reserveMore) return;
    job.nameOutput = [reserveMore, listed, input = job.input, target = job.target,
                      output = job.output](std::string_view suffix) {
      return reserveMore(input, suffix, target, output, *listed);
    };
  };
  auto work = std::make_shared<std::vector<RunJob>>(std::move(jobs));
  return watchRun(m.run, [board = m.run, work, slots, name, convert] {
    auto runner = [board, work, slots, name, convert] { runAll(std::move(*work), slots, name, convert, *board); };
    // With no thread to be had, the run takes this command's thread.
    try {
      std::thread(runner).detach();
    } catch (const std::system_error&) {
      runner();
    }
  });
}

term::Cmd takeNews(Model& m, const runNewsMsg& news) {
  if (!news.board || news.board != m.run) return {};  // an earlier run's
  RunBoard::News taken = m.run->take();
  for (auto& [job, result] : taken.finished) {
    if (job >= m.runEntries.size() || m.runFinished[job]) continue;
    m.runFinished[job] = true;
    ++m.converted;
    m.runDone += m.runWeights[job];
    const int index = m.runEntries[job];
    if (index < 0) continue;  // the entry left the list
    fileEntry& e = m.files[static_cast<size_t>(index)];
    e.progress = -1;
    e.convertedIdx = static_cast<int16_t>(e.formatIdx);
    e.warning = result.Warnings.empty() ? std::string() : result.Warnings.front();
    if (result.Err) {
      e.status = "error";
      e.error = result.Err->text();
    } else {
      e.status = "done";
      // Of several files (a PDF's pages) the first, and how many more.
      e.outputPath = result.Outputs.empty() ? result.OutputPath : result.Outputs.front();
      e.moreOutputs = result.Outputs.empty() ? 0 : static_cast<int32_t>(result.Outputs.size() - 1);
    }
  }
  double running = 0;
  for (size_t job = 0; job < m.runEntries.size(); ++job) {
    if (m.runFinished[job] || !m.run->hasStarted(job)) continue;
    const double fraction = m.run->progress(job);
    if (fraction > 0) running += m.runWeights[job] * fraction;
    const int index = m.runEntries[job];
    if (index < 0) continue;
    fileEntry& e = m.files[static_cast<size_t>(index)];
    e.status = "converting";
    e.progress = static_cast<float>(fraction);
  }
  m.runFraction = m.runWork > 0 ? std::min(1.0, (m.runDone + running) / m.runWork) : 0;
  if (taken.ended) {
    m.run.reset();
    // Results that never came (none should) still end the run.
    m.converted = m.totalToConv;
    m.runEntries.clear();
    m.runFinished.clear();
    return {};
  }
  return watchRun(m.run);
}

namespace {

// Takes out the entries for which `gone` holds, keeping the cursor on its
// entry (or the one after a removed one) and the run's jobs on theirs.
void removeEntries(Model& m, const std::vector<bool>& gone) {
  std::vector<int> newIndex(m.files.size(), -1);
  int kept = 0, cursor = m.cursor;
  for (size_t i = 0; i < m.files.size(); ++i) {
    if (gone[i]) {
      if (static_cast<int>(i) < m.cursor) --cursor;
      continue;
    }
    newIndex[i] = kept++;
  }
  size_t to = 0;
  for (size_t i = 0; i < m.files.size(); ++i) {
    if (gone[i]) continue;
    if (to != i) m.files[to] = std::move(m.files[i]);
    ++to;
  }
  m.files.resize(to);
  for (int& index : m.runEntries)
    if (index >= 0) index = newIndex[static_cast<size_t>(index)];
  m.cursor = m.files.empty() ? 0 : std::clamp(cursor, 0, static_cast<int>(m.files.size()) - 1);
  m.scroll = std::clamp(m.scroll, 0, std::max(0, static_cast<int>(m.files.size()) - 1));
  ensureVisible(m);
}

}  // namespace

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
  std::unordered_set<std::string> missing;  // clean paths of listed files the folder reads did not meet
  {
    const ListedIndex listed(m.files);
    for (const auto& [folder, names] : listed.folders()) {
      size_t met = 0;  // listed names the read met
      std::vector<fileEntry> fresh = expandDir(folder, [&names = names, &met](std::string_view name) {
        const bool known = names.contains(name);
        met += known;
        return known;
      });
      std::move(fresh.begin(), fresh.end(), std::back_inserter(added));
      // When the read met fewer names than are listed (hidden names are
      // never read, a folder may be unreadable), a name is gone only when
      // the file system says so.
      const bool all = met == names.size() - names.hidden();
      if (all && names.hidden() == 0) continue;
      names.forEach([&, &folder = folder](std::string_view name) {
        if (all && name[0] != '.') return;
        std::string path = folder == "." ? std::string(name) : paths::joinPath(folder, std::string(name));
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) missing.insert(std::move(path));
      });
    }
  }
  std::move(added.begin(), added.end(), std::back_inserter(m.files));
  if (missing.empty()) return;
  std::vector<bool> gone(m.files.size(), false);
  bool any = false;
  for (size_t i = 0; i < m.files.size(); ++i) {
    const fileEntry& e = m.files[i];
    if (e.status == "converting") continue;  // stays until its conversion ends
    if (missing.count(paths::isClean(e.path) ? e.path : paths::cleanPath(e.path))) gone[i] = any = true;
  }
  if (any) removeEntries(m, gone);
}

converter::Settings runSettings(const Model& m, const std::string& target) {
  return m.settingsFor ? m.settingsFor(target) : m.settings;
}

converter::Settings settingsOf(const Model& m, const fileEntry& e) {
  return e.settings ? *e.settings : runSettings(m, e.targetFormat);
}

// The counters stay after a run: 2 of 2 means finished, and 0 of 0 that none was started.
bool runInProgress(const Model& m) { return m.totalToConv > 0 && m.converted < m.totalToConv; }

// Height 24 gives 12 rows and 40 gives 28; below 15 the floor of 3 holds, also at height 0 before
// the first size message.
int maxVisibleFiles(const Model& m) { return std::max(m.height - 12, 3); }

void ensureVisible(Model& m) {
  if (m.cursor < m.scroll) m.scroll = m.cursor;
  // Scrolls just far enough: with 12 rows visible, cursor 12 and scroll 0 give 12 - 12 + 1 = 1.
  if (m.cursor >= m.scroll + maxVisibleFiles(m)) m.scroll = m.cursor - maxVisibleFiles(m) + 1;
}

void openFile(Model& m, const std::string& path) {
  if (!m.services.open) return;
  if (Status opened = m.services.open(path); !opened && opened.error().kind() == ErrorKind::kMissingProgram)
    say(m, opened.error().text(), true);
}

}  // namespace tui

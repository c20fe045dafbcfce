// The screen over a folder of 10,000 supported files: building the list and
// drawing the first screen, a refresh that finds nothing new, and a redraw.
#include "tui/model.h"
#include "tui/views.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kFiles = 10000;

// A scratch folder of kFiles small files of five supported kinds, made once.
const std::string& bigFolder() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-bench.XXXXXX").string();
    std::string made = ::mkdtemp(tmpl.data());
    const char* exts[] = {"csv", "json", "png", "md", "wav"};
    for (int i = 0; i < kFiles; ++i) std::ofstream(fmt::format("{}/file_{:05}.{}", made, i, exts[i % 5])) << "x";
    std::atexit([] { std::filesystem::remove_all(bigFolder()); });
    return made;
  }();
  return dir;
}

tui::Model bigModel() {
  std::vector<std::string> paths{bigFolder()};
  tui::Model m = tui::New(paths, "");
  tui::Update(m, term::WindowSizeMsg{120, 40});
  return m;
}

void reportMemory(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["maxrss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The heap memory in use now, in MB: what the process holds, whether or not
// it reuses pages an earlier model freed (resident memory would not tell).
double heapInUseMB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void BM_NewAndFirstView(benchmark::State& state) {
  bigFolder();
  for (auto _ : state) {
    tui::Model m = bigModel();
    std::string screen = tui::View(m);
    benchmark::DoNotOptimize(screen);
    if (m.files.size() != kFiles) state.SkipWithError("wrong file count");
  }
  double before = heapInUseMB();
  tui::Model kept = bigModel();
  state.counters["model_MB"] = heapInUseMB() - before;
  reportMemory(state);
}
BENCHMARK(BM_NewAndFirstView)->Unit(benchmark::kMillisecond);

void BM_RefreshNothingNew(benchmark::State& state) {
  tui::Model m = bigModel();
  for (auto _ : state) {
    tui::checkForNewFiles(m);
    benchmark::DoNotOptimize(m.files.data());
  }
  if (m.files.size() != kFiles) state.SkipWithError("the refresh added files");
  reportMemory(state);
}
BENCHMARK(BM_RefreshNothingNew)->Unit(benchmark::kMillisecond);

void BM_View(benchmark::State& state) {
  tui::Model m = bigModel();
  m.cursor = 5000;
  tui::ensureVisible(m);
  for (int i = 0; i < kFiles; i += 3) m.files[static_cast<size_t>(i)].selected = true;
  for (auto _ : state) {
    std::string screen = tui::View(m);
    benchmark::DoNotOptimize(screen);
  }
  reportMemory(state);
}
BENCHMARK(BM_View)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The floor under a refresh: one read of the folder's names, nothing else.
void BM_ReadFolderOnly(benchmark::State& state) {
  const std::string& dir = bigFolder();
  for (auto _ : state) {
    DIR* d = ::opendir(dir.c_str());
    size_t n = 0;
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadFolderOnly)->Unit(benchmark::kMillisecond);

}  // namespace

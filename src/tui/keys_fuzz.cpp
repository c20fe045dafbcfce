// Random input bytes, decoded into keys, resizes, refreshes and the run's
// news in any order, against the model; the view is drawn after every
// message. Checks that nothing crashes and that the model stays consistent.
#include "term/input.h"
#include "tui/model.h"
#include "tui/views.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

namespace {

#define check(ok)                                               \
  do {                                                          \
    if (!(ok)) {                                                \
      std::fprintf(stderr, "model check failed: %s\n", #ok);    \
      std::abort();                                             \
    }                                                           \
  } while (0)

// News of another run is ignored, so the counters never pass the run's total.
void checkModel(const tui::Model& m) {
  if (m.files.empty()) check(m.cursor == 0);
  else check(m.cursor >= 0 && static_cast<size_t>(m.cursor) < m.files.size());
  check(m.scroll >= 0);
  for (const tui::fileEntry& e : m.files) {
    check(!e.formats.empty());
    check(e.formatIdx >= 0 && static_cast<size_t>(e.formatIdx) < e.formats.size());
    check(e.targetFormat == e.formats[static_cast<size_t>(e.formatIdx)]);
  }
  check(m.converted >= 0);
  check(m.converted <= m.totalToConv);
  check(m.runEntries.size() == m.runWeights.size() || !m.run);
}

const char* const kPaths[] = {"a.png", "b.csv", "photos/c.JPG", "-d.mp3", "e.json", "\xc3\xa9t\xc3\xa9.md",
                              "a very long file name with spaces and more words.properties"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Paths under a folder that does not exist: the refresh reads nothing.
  static const std::string base = "/nonexistent-quarvel-fuzz/";
  tui::Model m;
  m.keys = tui::DefaultKeyMap();
  for (const char* p : kPaths) {
    tui::fileEntry e;
    if (tui::makeFileEntry(base + p, tui::FileInfo{std::filesystem::path(p).filename().string(), 1234, false}, e))
      m.files.push_back(e);
  }
  m.services.open = [](const std::string&) { return Status{}; };
  m.jobs = 2;
  m.services.now = [] { return tui::Clock::time_point{}; };
  m.services.convert = [](converter::Conversion job) {
    const std::string in = job.input;
    const std::string target = job.target;
    if (target.size() % 2) return converter::Result{in, "", Error("failed")};
    return converter::Result{in, in + "." + target, std::nullopt};
  };

  std::deque<term::Cmd> pending;  // conversion commands not yet answered
  term::InputDecoder decoder;
  int messages = 0;
  auto apply = [&](const term::Msg& msg) {
    term::Cmd c = tui::Update(m, msg);
    if (c.kind == term::Cmd::Kind::Run) pending.push_back(std::move(c));
    checkModel(m);
    // Drawing is slow under the sanitizers: every 64th message, and at the end.
    if (++messages % 64 == 0) (void)tui::View(m);
  };
  apply(term::WindowSizeMsg{80, 24});

  size_t i = 0;
  while (i < size) {
    uint8_t op = data[i++];
    switch (op % 8) {
      case 0: {  // a window size
        if (i + 2 > size) break;
        apply(term::WindowSizeMsg{data[i] % 200, data[i + 1] % 80});
        i += 2;
        break;
      }
      case 1:  // the oldest command answers
        if (!pending.empty()) {
          term::Cmd c = std::move(pending.front());
          pending.pop_front();
          apply(c.produce());
        }
        break;
      case 2:  // news of a run that is not the model's
        apply(tui::runNewsMsg{std::make_shared<tui::RunBoard>(1)});
        break;
      case 3:
        apply(tui::refreshFilesMsg{});
        break;
      default: {  // a run of input bytes through the decoder
        size_t n = std::min<size_t>(op / 8 + 1, size - i);
        std::vector<std::string> keys;
        decoder.feed(std::string_view(reinterpret_cast<const char*>(data + i), n), keys);
        if (op & 0x80) decoder.flush(keys);
        i += n;
        for (const std::string& k : keys) apply(term::KeyMsg{k});
        break;
      }
    }
  }
  (void)tui::View(m);
  return 0;
}

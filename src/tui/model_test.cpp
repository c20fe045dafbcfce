/*
 * Drives the screen's model as the program's loop would: keys and messages go in through Update,
 * and the changed model and the returned command are checked. Many tests use a Fixture whose
 * entries need no disk and whose services record their calls; a Snapshot taken before a key,
 * edited by the expected change, is compared with one taken after it. A conversion run advances
 * only when a test calls a command's produce and hands the answer back to Update, so a test can
 * stop a run halfway. Tests of New, the refresh and the system's opener use scratch folders and
 * change the working directory or PATH of the whole process, which they put back.
 */
#include "tui/model.h"

#include "converter/conversion/setting_words.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace tui {
namespace {

using testing_support::ScratchDir;

// The facts are handed in through FileInfo, so the path need not exist. An unsupported path is
// reported, yet an entry is still returned. The default of 10 bytes gives the files of a run equal
// shares of its work.
fileEntry entry(const std::string& path, int64_t size = 10) {
  fileEntry e;
  EXPECT_TRUE(makeFileEntry(path, FileInfo{std::filesystem::path(path).filename().string(), size, false}, e)) << path;
  return e;
}

// A model of entries that need no disk, with recording services.
struct Fixture {
  Model m;
  // The paths handed to the open service, in order; nothing is really opened.
  std::vector<std::string> opened;
  std::mutex mu;  // the conversions run on the run's workers
  std::vector<std::string> convertCalls;
  std::vector<std::string> convertSettings;  // each conversion's settings in the command line's words
  // A clock that stands still, one hour past the epoch. The model's startTime begins as the epoch
  // itself, so a run that forgot to set it would not equal this value.
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

  // Deleting the copy also leaves the class without a move. Factories can still return Fixture()
  // because the language builds such a returned temporary directly in the caller's variable, and
  // the captured this stays right.
  Fixture(const Fixture&) = delete;  // the services point at this object
  // The two reserve services are left empty. Tests below still expect outputs such as out/a.webp,
  // so the model has to name outputs without them; a test about clashing names sets reserve
  // itself.
  explicit Fixture(std::vector<std::string> paths = {"a.png", "b.csv", "c.json"}) {
    for (const std::string& p : paths) m.files.push_back(entry(p));
    m.keys = DefaultKeyMap();
    m.width = 80;
    m.height = 24;
    m.jobs = 1;  // one at a time unless a test asks for more
    m.services.open = [this](const std::string& p) {
      opened.push_back(p);
      return Status{};
    };
    m.services.now = [this] { return now; };
    // Runs on a worker thread, hence the lock around both lists. It writes no file and reports
    // success with the reserved output path, so that path is what the entry shows afterwards.
    m.services.convert = [this](converter::Conversion job) {
      std::lock_guard<std::mutex> lock(mu);
      convertCalls.push_back(job.input + "->" + job.output);
      convertSettings.push_back(converter::settingWords(job.settings));
      return converter::Result{job.input, job.output, std::nullopt};
    };
  }
};

// What a key may change, in a form that compares whole.
struct Snapshot {
  // The first four fields and showHelp are filled by position in snap(), so their order here must
  // match the order there.
  int cursor, scroll, converted, totalToConv;
  bool showHelp;
  std::vector<std::string> rows;
  bool operator==(const Snapshot&) const = default;
};

// The first fixture row reads "a.png - webp#1 idle [] []": path, selection mark, target with its
// index, status, error, output path. The notice, the bottom line, warnings and an entry's own
// settings are left out, so tests of those look at the model directly.
Snapshot snap(const Model& m) {
  Snapshot s{m.cursor, m.scroll, m.converted, m.totalToConv, m.showHelp, {}};
  for (const fileEntry& e : m.files)
    s.rows.push_back(e.path + (e.selected ? " sel " : " - ") + e.targetFormat + "#" + std::to_string(e.formatIdx) +
                     " " + e.status + " [" + e.error + "] [" + e.outputPath + "]");
  return s;
}

// GoogleTest finds this by argument lookup when a comparison fails, which requires it to stand in
// Snapshot's own namespace.
void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "cursor=" << s.cursor << " scroll=" << s.scroll << " help=" << s.showHelp << " run=" << s.converted << "/"
      << s.totalToConv;
  for (const std::string& r : s.rows) *os << "\n  " << r;
}

// The row text of entry i as snap() writes it.
std::string& row(Snapshot& s, size_t i) { return s.rows[i]; }

// Replaces the first match only. A missing `from` fails the test with the row's text, so a case
// whose expected start state is wrong is reported instead of passing unchanged. The assertion
// returns from this function alone; the caller goes on.
void replaceIn(std::string& s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << s << " lacks " << from;
  s.replace(at, from.size(), to);
}

// Goes through Update and not straight to handleFileListKey, so what Update does around a key,
// such as clearing the notice or feeding an open bottom line, is tested too.
term::Cmd press(Model& m, const std::string& key) { return Update(m, term::KeyMsg{key}); }

// A run in progress: a.png selected and waiting, 0 of 1 done (its command not run).
void startedRun(Fixture& f) {
  // The command is checked and then dropped. Since it is what starts the workers, a.png stays
  // "waiting" and the run stays in progress for as long as the test needs it.
  f.m.files[0].selected = true;
  term::Cmd c = press(f.m, "c");
  ASSERT_EQ(c.kind, term::Cmd::Kind::Run);
}

// Changes the working directory of the whole process for one scope. Declare it after the
// ScratchDir it enters: locals are destroyed in reverse order, so the process has left the folder
// before the ScratchDir goes.
struct InDir {
  // The old folder is stored by the initializer, before the body changes directory; the other way
  // round the destructor would return to the scratch folder.
  explicit InDir(const std::string& dir) : old(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
  ~InDir() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

// One key press: how to prepare the model, the key, and all that may differ afterwards. A default
// case expects no command and nothing opened.
struct KeyCase {
  std::string name;
  std::function<void(Fixture&)> setup;  // may be empty
  std::string key;
  std::function<void(Snapshot&)> change;  // empty: nothing changes
  term::Cmd::Kind cmd = term::Cmd::Kind::None;
  std::vector<std::string> opened = {};
};

void runCases(const std::vector<KeyCase>& cases, const std::function<Fixture()>& make) {
  // The refresh key looks at the current folder, which holds the listed files and no others.
  ScratchDir dir;
  // A refresh drops entries whose file is gone, so without these files the f cases would lose
  // their rows.
  for (const char* name : {"a.png", "b.csv", "c.json"}) dir.write(name, "x");
  InDir in(dir.path());
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name + " key=" + c.key);
    Fixture f = make();
    if (c.setup) c.setup(f);
    // Taken after the setup, so `change` describes the effect of the key alone, even when the
    // setup pressed keys of its own.
    Snapshot want = snap(f.m);
    if (c.change) c.change(want);
    term::Cmd cmd = press(f.m, c.key);
    EXPECT_EQ(snap(f.m), want);
    EXPECT_EQ(cmd.kind, c.cmd);
    EXPECT_EQ(f.opened, c.opened);
  }
}

using K = term::Cmd::Kind;

// With no rows, the keys that move, edit, convert or search leave the snapshot as it was and
// return no command. The f key is among them although the folder holds three supported files:
// folders are watched through the files listed from them, and none is listed.
TEST(HandleFileListKey, OnAnEmptyList) {
  std::vector<KeyCase> cases;
  for (std::string key : {"up", "k", "down", "j", " ", "left", "h", "right", "l", "tab", "d", "delete", "backspace",
                          "p", "r", "a", "c", "enter", "f", "esc", "alt+q", "[q]", "Q", "x", "home", "g", "end", "G",
                          "pgup", "pgdown", "ctrl+b", "ctrl+f", "/", "n", "N", "o"})
    cases.push_back({"refused", {}, key, {}});
  // Quit and help do not depend on a row, so these three keys are the ones that still act.
  cases.push_back({"quit", {}, "q", {}, K::Quit});
  cases.push_back({"quit", {}, "ctrl+c", {}, K::Quit});
  cases.push_back({"help", {}, "?", [](Snapshot& s) { s.showHelp = true; }});
  runCases(cases, [] { return Fixture(std::vector<std::string>{}); });
}

// The rows start as a.png to webp#1, b.csv and c.json, cursor on the first. In "next at last" the
// setup presses right six times, which takes the index from 1 to the end of the list of targets,
// so the tab under test must change nothing.
TEST(HandleFileListKey, OnAList) {
  auto at = [](int cursor) { return [cursor](Fixture& f) { f.m.cursor = cursor; }; };
  auto cursorTo = [](int c) { return [c](Snapshot& s) { s.cursor = c; }; };
  std::vector<KeyCase> cases = {
      {"up", at(1), "up", cursorTo(0)},
      {"up", at(1), "k", cursorTo(0)},
      {"up at top", at(0), "up", {}},
      {"down", at(1), "down", cursorTo(2)},
      {"down", at(0), "j", cursorTo(1)},
      {"down at bottom", at(2), "j", {}},
      {"help", {}, "?", [](Snapshot& s) { s.showHelp = true; }},
      {"select", at(1), " ", [](Snapshot& s) { replaceIn(row(s, 1), " - ", " sel "); }},
      {"deselect", [](Fixture& f) { f.m.files[0].selected = true; }, " ",
       [](Snapshot& s) { replaceIn(row(s, 0), " sel ", " - "); }},
      {"prev format", {}, "left", [](Snapshot& s) { replaceIn(row(s, 0), "webp#1", "jpg#0"); }},
      {"prev format", {}, "h", [](Snapshot& s) { replaceIn(row(s, 0), "webp#1", "jpg#0"); }},
      {"prev at first", [](Fixture& f) { press(f.m, "left"); }, "left", {}},
      {"next format", {}, "right", [](Snapshot& s) { replaceIn(row(s, 0), "webp#1", "gif#2"); }},
      {"next format", {}, "l", [](Snapshot& s) { replaceIn(row(s, 0), "webp#1", "gif#2"); }},
      {"next format", {}, "tab", [](Snapshot& s) { replaceIn(row(s, 0), "webp#1", "gif#2"); }},
      {"next at last", [](Fixture& f) { for (int i = 0; i < 6; ++i) press(f.m, "right"); }, "tab", {}},
      {"select all", [](Fixture& f) { f.m.files[1].selected = true; }, "a",
       [](Snapshot& s) { replaceIn(row(s, 0), " - ", " sel "); replaceIn(row(s, 2), " - ", " sel "); }},
      {"clear all", [](Fixture& f) { for (auto& e : f.m.files) e.selected = true; }, "a",
       [](Snapshot& s) { for (auto& r : s.rows) replaceIn(r, " sel ", " - "); }},
      {"delete", at(1), "d", [](Snapshot& s) { s.rows.erase(s.rows.begin() + 1); }},
      {"delete", at(0), "delete", [](Snapshot& s) { s.rows.erase(s.rows.begin()); }},
      {"delete last", at(2), "backspace", [](Snapshot& s) { s.rows.pop_back(); s.cursor = 1; }},
      {"convert nothing selected", {}, "c", {}},
      {"convert only finished", [](Fixture& f) {
         // convertedIdx 1 is the index of webp, the target still chosen, so there is nothing new
         // to convert. The case with convertedIdx 0 differs in just that: it was converted to jpg,
         // the target is now webp, and c takes it up again.
         f.m.files[0].selected = true; f.m.files[0].status = "done"; f.m.files[0].convertedIdx = 1; }, "c", {}},
      {"convert only failed", [](Fixture& f) {
         // A failed entry follows the same rule: c does not retry it to the same target. Resetting
         // it with r or choosing another target is what makes it eligible.
         f.m.files[0].selected = true; f.m.files[0].status = "error"; f.m.files[0].convertedIdx = 1; }, "c", {}},
      {"convert", [](Fixture& f) { f.m.files[2].selected = true; }, "c",
       [](Snapshot& s) { s.totalToConv = 1; replaceIn(row(s, 2), "idle", "waiting"); }, K::Run},
      {"enter", [](Fixture& f) { f.m.files[1].selected = true; }, "enter",
       [](Snapshot& s) { s.totalToConv = 1; replaceIn(row(s, 1), "idle", "waiting"); }, K::Run},
      {"convert again to a new target",
       [](Fixture& f) { f.m.files[0].selected = true; f.m.files[0].status = "done"; f.m.files[0].convertedIdx = 0; },
       "c", [](Snapshot& s) { s.totalToConv = 1; replaceIn(row(s, 0), "done", "waiting"); }, K::Run},
      {"preview input", at(1), "p", {}, K::None, {"b.csv"}},
      {"preview output", [](Fixture& f) { f.m.files[0].status = "done"; f.m.files[0].outputPath = "a.webp"; }, "p", {},
       K::None, {"a.webp"}},
      {"preview error", [](Fixture& f) { f.m.files[0].status = "error"; f.m.files[0].outputPath = "old.webp"; }, "p", {},
       K::None, {"a.png"}},
      {"reset idle", {}, "r", {}},
      {"reset done", [](Fixture& f) { f.m.files[0].status = "done"; f.m.files[0].outputPath = "a.webp"; }, "r",
       [](Snapshot& s) { replaceIn(row(s, 0), "done [] [a.webp]", "idle [] []"); }},
      {"reset error", [](Fixture& f) { f.m.files[0].status = "error"; f.m.files[0].error = "bad"; }, "r",
       [](Snapshot& s) { replaceIn(row(s, 0), "error [bad]", "idle []"); }},
      {"reset converting", [](Fixture& f) { f.m.files[0].status = "converting"; }, "r", {}},
      {"refresh of folders without new files", {}, "f", {}},
      {"quit", {}, "q", {}, K::Quit},
      {"quit", {}, "ctrl+c", {}, K::Quit},
      {"back", {}, "esc", {}},
      {"alt", {}, "alt+q", {}},
      {"paste", {}, "[q]", {}},
      {"upper case", {}, "Q", {}},
      {"upper case", {}, "J", {}},
  };
  runCases(cases, [] { return Fixture(); });
}

// While a run is on, keys that would change the selection, the targets or the list are refused,
// and so is a second run. Moving, help, preview, refresh and quit still work.
TEST(HandleFileListKey, DuringARun) {
  auto cursorTo = [](int c) { return [c](Snapshot& s) { s.cursor = c; }; };
  std::vector<KeyCase> cases;
  for (std::string key : {" ", "left", "right", "tab", "a", "d", "delete", "backspace", "c", "enter", "r", "esc"})
    cases.push_back({"refused", startedRun, key, {}});
  cases.push_back({"reset refused", [](Fixture& f) { startedRun(f); f.m.files[1].status = "done"; }, "r", {}});
  cases.push_back({"down", startedRun, "j", cursorTo(1)});
  cases.push_back({"up", [](Fixture& f) { startedRun(f); f.m.cursor = 2; }, "k", cursorTo(1)});
  cases.push_back({"help", startedRun, "?", [](Snapshot& s) { s.showHelp = true; }});
  cases.push_back({"preview", startedRun, "p", {}, K::None, {"a.png"}});
  cases.push_back({"refresh", startedRun, "f", {}});
  cases.push_back({"quit", startedRun, "q", {}, K::Quit});
  cases.push_back({"last", startedRun, "G", cursorTo(2)});
  cases.push_back({"first", [](Fixture& f) { startedRun(f); f.m.cursor = 2; }, "home", cursorTo(0)});
  // A page is 12 rows here and the list has 3, so the cursor stops at the last row, index 2.
  cases.push_back({"page down", startedRun, "pgdown", cursorTo(2)});
  runCases(cases, [] { return Fixture(); });
}

// The help is a display flag and not a mode: list keys act beneath it, and esc does not close it,
// only the help key does.
TEST(HandleFileListKey, TheHelpChangesNoKey) {
  auto shown = [](Fixture& f) { f.m.showHelp = true; };
  std::vector<KeyCase> cases = {
      {"down", shown, "j", [](Snapshot& s) { s.cursor = 1; }},
      {"select", shown, " ", [](Snapshot& s) { replaceIn(row(s, 0), " - ", " sel "); }},
      {"hide", shown, "?", [](Snapshot& s) { s.showHelp = false; }},
      {"esc", shown, "esc", {}},
      {"quit", shown, "q", {}, K::Quit},
  };
  runCases(cases, [] { return Fixture(); });
}

TEST(HandleFileListKey, ASingleFormatNeverChanges) {
  Fixture f(std::vector<std::string>{"a.png"});
  // formats is a view, so taking its first element narrows this entry alone and leaves the
  // underlying table untouched. formatIdx and targetFormat are then set to match, because
  // targetFormat is expected to be formats[formatIdx].
  f.m.files[0].formats = f.m.files[0].formats.subspan(0, 1);
  f.m.files[0].formatIdx = 0;
  f.m.files[0].targetFormat = f.m.files[0].formats[0];
  for (std::string key : {"left", "right", "tab"}) press(f.m, key);
  EXPECT_EQ(f.m.files[0].targetFormat, "jpg");
}

TEST(HandleFileListKey, ScrollFollowsTheCursor) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(fmt::format("f{}.csv", 100 + i));
  Fixture f(paths);  // 24 rows: 12 visible
  // Rows 0 to 11 are visible at first. Moving to row 12 scrolls by the least that shows it: 12 -
  // 12 + 1 = 1.
  for (int i = 0; i < 12; ++i) press(f.m, "j");
  EXPECT_EQ(f.m.cursor, 12);
  EXPECT_EQ(f.m.scroll, 1);
  for (int i = 0; i < 12; ++i) press(f.m, "k");
  EXPECT_EQ(f.m.scroll, 0);
  // Removing the top visible row at the end of a scrolled list keeps the cursor row visible.
  for (int i = 0; i < 39; ++i) press(f.m, "j");
  // The largest scroll: 40 rows less the 12 visible ones.
  EXPECT_EQ(f.m.scroll, 28);
  f.m.cursor = 28;
  // The first eleven removals leave the cursor at 28, where the next row slides in. The twelfth
  // leaves 28 rows, so index 28 is past the end and the cursor steps back to 27; the scroll of 28
  // has to follow or the cursor row would be above the screen.
  for (int i = 0; i < 12; ++i) press(f.m, "d");
  EXPECT_EQ(f.m.files.size(), 28u);
  EXPECT_EQ(f.m.cursor, 27);
  EXPECT_GE(f.m.cursor, f.m.scroll);
  EXPECT_LT(f.m.cursor, f.m.scroll + maxVisibleFiles(f.m));
  // Removing the only entry leaves an empty list at 0.
  Fixture one(std::vector<std::string>{"x.csv"});
  press(one.m, "d");
  EXPECT_TRUE(one.m.files.empty());
  EXPECT_EQ(one.m.cursor, 0);
}

// A page moves cursor and scroll together by the 12 visible rows, so the cursor keeps its place on
// the screen: from 13 with scroll 2 to 25 with scroll 14. Each is then held to its own range, the
// cursor to 0..39 and the scroll to 0..28, as from 35 with scroll 28, which ends at 39 and 28.
TEST(HandleFileListKey, MovingByMoreThanARow) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(fmt::format("f{}.csv", 100 + i));
  struct Case {
    int cursor, scroll;
    std::string key;
    int wantCursor, wantScroll;
  };
  const Case cases[] = {
      {20, 12, "home", 0, 0},       {20, 12, "g", 0, 0},          {0, 0, "end", 39, 28},       {5, 0, "G", 39, 28},
      {0, 0, "pgdown", 12, 12},     {3, 0, "ctrl+f", 15, 12},     {35, 28, "pgdown", 39, 28},  {20, 12, "pgup", 8, 0},
      {30, 28, "ctrl+b", 18, 16},   {5, 0, "pgup", 0, 0},         {13, 2, "pgdown", 25, 14},
  };
  for (const Case& c : cases) {
    Fixture f(paths);  // 24 rows: 12 visible
    f.m.cursor = c.cursor;
    f.m.scroll = c.scroll;
    press(f.m, c.key);
    EXPECT_EQ(f.m.cursor, c.wantCursor) << c.key << " from " << c.cursor;
    EXPECT_EQ(f.m.scroll, c.wantScroll) << c.key << " from " << c.cursor;
  }
}

// Types each character of `text` as its own key.
void type(Model& m, std::string_view text) {
  // Sends one key for each byte, so the text has to be ASCII.
  for (char c : text) press(m, std::string(1, c));
}

// The search matches the file's name without regard to letter case, and moves the cursor as the
// text is typed. "img_002" first matches row 2; two backspaces leave "img_0", which row 0 matches
// again because the look starts from searchFrom and not from the row reached.
TEST(Search, MovesToTheRowsWhoseNameContainsIt) {
  Fixture f(std::vector<std::string>{"photos/IMG_001.png", "notes.md", "img_002.png", "data.csv", "summary.md"});
  press(f.m, "/");
  EXPECT_EQ(f.m.line, BottomLine::search);
  type(f.m, "img");
  EXPECT_EQ(f.m.cursor, 0) << "the row the search starts on counts, letter case aside";
  type(f.m, "_002");
  EXPECT_EQ(f.m.cursor, 2);
  press(f.m, "backspace");
  press(f.m, "backspace");
  EXPECT_EQ(f.m.cursor, 0) << "each change looks again from where the search began";
  type(f.m, "dq");  // letters that are keys elsewhere are text here
  EXPECT_EQ(f.m.files.size(), 5u);
  EXPECT_EQ(f.m.editor.text(), "img_0dq");
  EXPECT_EQ(f.m.notice, "no name contains \"img_0dq\"");
  EXPECT_EQ(f.m.cursor, 0) << "no match leaves the cursor";
  // Ctrl+C is not text: it still quits while the search line is open.
  EXPECT_EQ(press(f.m, "ctrl+c").kind, K::Quit);
}

TEST(Search, EnterKeepsItForNAndNAndEscEndsIt) {
  Fixture f(std::vector<std::string>{"notes.md", "a.csv", "b.md", "c.csv", "d.MD"});
  f.m.cursor = 1;
  press(f.m, "/");
  type(f.m, "md");
  EXPECT_EQ(f.m.cursor, 2);
  press(f.m, "enter");
  EXPECT_EQ(f.m.line, BottomLine::none);
  EXPECT_EQ(f.m.search, "md");
  // The names with md are rows 0, 2 and 4. From row 2, n goes to 4, wraps past the end to 0, and
  // goes on to 2 and 4.
  const int want[] = {4, 0, 2, 4};
  for (int w : want) {
    press(f.m, "n");
    EXPECT_EQ(f.m.cursor, w);
  }
  press(f.m, "N");
  EXPECT_EQ(f.m.cursor, 2);
  press(f.m, "N");
  EXPECT_EQ(f.m.cursor, 0);
  press(f.m, "N");
  EXPECT_EQ(f.m.cursor, 4) << "round the start";

  press(f.m, "/");
  type(f.m, "csv");
  // The search opened on row 4, the last, so it wraps past the end and finds a.csv at row 1.
  EXPECT_EQ(f.m.cursor, 1);
  press(f.m, "esc");
  EXPECT_EQ(f.m.line, BottomLine::none);
  EXPECT_EQ(f.m.cursor, 1);
  // Esc leaves the cursor where the search took it but forgets the search, including the "md" kept
  // earlier, so n has nothing to repeat.
  EXPECT_EQ(f.m.search, "");
  press(f.m, "n");
  EXPECT_EQ(f.m.cursor, 1);
  EXPECT_EQ(f.m.notice, "no search yet: / searches names");
  press(f.m, "j");
  EXPECT_EQ(f.m.notice, "") << "a notice lasts until the next key";
}

// The cursor row picks the new target from its own list, and the selected rows then take that
// target by name. The index differs from row to row: webp is 1 for a png and 2 for a gif.
TEST(TargetChange, GoesToEverySelectedRowThatOffersIt) {
  Fixture f(std::vector<std::string>{"a.png", "b.jpg", "c.csv", "d.gif", "e.bmp", "f.png"});
  for (int i : {1, 2, 3, 5}) f.m.files[static_cast<size_t>(i)].selected = true;
  // This row is selected and offers both gif and jpg's neighbours, yet stays at webp#1 throughout
  // because its conversion is under way.
  f.m.files[5].status = "converting";
  auto targets = [&] {
    std::string out;
    for (const fileEntry& e : f.m.files) out += e.targetFormat + "#" + std::to_string(e.formatIdx) + " ";
    return out;
  };
  ASSERT_EQ(targets(), "webp#1 webp#1 json#0 webp#2 png#0 webp#1 ");
  press(f.m, "right");  // the cursor row (not selected itself) goes to gif
  EXPECT_EQ(targets(), "gif#2 gif#2 json#0 webp#2 png#0 webp#1 ");
  press(f.m, "left");  // back to webp, which b and d offer
  press(f.m, "left");  // to jpg, which a jpg input does not offer
  EXPECT_EQ(targets(), "jpg#0 webp#1 json#0 jpg#1 png#0 webp#1 ");
  // The cursor row leads. When it cannot move, no selected row moves either, even one such as
  // d.gif that still has a format before its own.
  press(f.m, "left");  // the cursor row has no format before jpg: nothing changes
  EXPECT_EQ(targets(), "jpg#0 webp#1 json#0 jpg#1 png#0 webp#1 ");
  f.m.cursor = 2;
  press(f.m, "tab");  // csv's next target, xml, no image offers
  EXPECT_EQ(targets(), "jpg#0 webp#1 xml#1 jpg#1 png#0 webp#1 ");
  for (fileEntry& e : f.m.files) e.selected = false;
  f.m.cursor = 4;
  press(f.m, "right");  // nothing selected: the cursor row alone
  EXPECT_EQ(targets(), "jpg#0 webp#1 xml#1 jpg#1 jpg#1 webp#1 ");
}

// A fixture whose run converts to webp at --quality 85 and to anything else without settings.
Fixture& withRunSettings(Fixture& f) {
  // Stands for the settings file and command line. It gives different answers for different
  // targets, so a test can tell a row that follows the run from one that has settings of its own.
  f.m.settingsFor = [](const std::string& target) {
    converter::Settings s;
    if (target == "webp") s.quality = 85;
    return s;
  };
  return f;
}

// The line is filled with what the cursor row would be converted with: its own settings if it has
// them, which replace the run's quality of 85 by 60, else the run's for its target. A csv goes to
// json, for which the run has none, so its line opens empty.
TEST(SettingsLine, OpensWithTheFilesSettingsInTheCommandLinesWords) {
  Fixture f(std::vector<std::string>{"a.png", "b.csv"});
  withRunSettings(f);
  press(f.m, "o");
  EXPECT_EQ(f.m.line, BottomLine::settings);
  EXPECT_EQ(f.m.editor.text(), "--quality 85");
  // The line must be closed first; while it is open, the next o would be typed into it as text.
  press(f.m, "esc");
  f.m.files[0].settings = converter::Settings{.quality = 60, .resize = converter::Geometry{.kind = converter::Geometry::Kind::kBox, .width = 1920, .height = 1080}};
  press(f.m, "o");
  EXPECT_EQ(f.m.editor.text(), "--quality 60 --resize 1920x1080");
  press(f.m, "esc");
  f.m.cursor = 1;
  press(f.m, "o");
  EXPECT_EQ(f.m.editor.text(), "");
}

// The line opens on d.png but applies to the selected a.png, b.csv and c.jpg. A setting that a row
// cannot take is left out for that row and named in the notice, while the rest still applies:
// b.csv gets --keep-dates without the quality.
TEST(SettingsLine, EnterAppliesToTheSelectionAndSaysWhatARowDoesNotTake) {
  Fixture f(std::vector<std::string>{"a.png", "b.csv", "c.jpg", "d.png"});
  withRunSettings(f);
  for (int i : {0, 1, 2}) f.m.files[static_cast<size_t>(i)].selected = true;
  f.m.cursor = 3;
  press(f.m, "o");
  // The line opened with d.png's "--quality 85", so it is emptied before the new text is typed.
  press(f.m, "ctrl+u");
  type(f.m, "--quality 70 --keep-dates");
  EXPECT_FALSE(press(f.m, "enter")) << "Enter on the line converts nothing";
  EXPECT_EQ(f.m.line, BottomLine::none);
  EXPECT_EQ(f.m.totalToConv, 0);
  EXPECT_EQ(f.m.notice, "--quality does not apply to csv -> json");
  auto words = [&](size_t i) { return converter::settingWords(settingsOf(f.m, f.m.files[i])); };
  EXPECT_EQ(words(0), "--quality 70 --keep-dates");
  EXPECT_EQ(words(1), "--keep-dates");
  EXPECT_EQ(words(2), "--quality 70 --keep-dates");
  EXPECT_EQ(words(3), "--quality 85") << "not selected: the run's settings";
  EXPECT_FALSE(f.m.files[3].settings);

  // The settings reach the conversions.
  for (term::Cmd c = press(f.m, "c"); c.kind == K::Run;) c = Update(f.m, c.produce());
  // One job at a time means the conversions ran in list order, so the list can be compared whole.
  EXPECT_EQ(f.convertSettings, (std::vector<std::string>{"--quality 70 --keep-dates", "--keep-dates", "--quality 70 --keep-dates"}));

  // With nothing selected the cursor's row alone; the run's own settings again make it follow the run.
  for (fileEntry& e : f.m.files) e.selected = false;
  f.m.cursor = 0;
  press(f.m, "o");
  press(f.m, "ctrl+u");
  type(f.m, "--quality 85");
  press(f.m, "enter");
  EXPECT_EQ(f.m.notice, "settings set for 1 file");
  // Quality 85 is just what the run gives a webp target, so the entry stores nothing of its own
  // and would follow a later change of the run's settings. c.jpg, not touched this time, keeps its
  // 70.
  EXPECT_FALSE(f.m.files[0].settings);
  EXPECT_TRUE(f.m.files[2].settings);
}

TEST(SettingsLine, EverySettingReachesTheRowsThatTakeIt) {
  Fixture f(std::vector<std::string>{"a.csv", "b.pdf"});
  for (fileEntry& e : f.m.files) e.selected = true;
  fileEntry& pdf = f.m.files[1];
  // The index and the name of the target are set together to keep them in step. If png were not
  // offered, find would return the end and the index would equal the size, which the assertion
  // below catches before the index is used.
  pdf.formatIdx = static_cast<int>(std::find(pdf.formats.begin(), pdf.formats.end(), "png") - pdf.formats.begin());
  ASSERT_LT(static_cast<size_t>(pdf.formatIdx), pdf.formats.size());
  pdf.targetFormat = "png";
  press(f.m, "o");
  type(f.m, "--delimiter ; --pages 1-2 --dpi 300 --keep-dates");
  press(f.m, "enter");
  // The words come back in settingWords' own order, not as typed: --keep-dates was typed last and
  // stands first. The delimiter stays with the csv input, the pages and dpi with the pdf.
  EXPECT_EQ(converter::settingWords(settingsOf(f.m, f.m.files[0])), "--keep-dates --delimiter ;");
  EXPECT_EQ(converter::settingWords(settingsOf(f.m, f.m.files[1])), "--keep-dates --pages 1-2 --dpi 300");
}

// The statuses are set by hand, so no worker runs. All three rows are selected, but a "converting"
// or "waiting" one has already been given its settings, so only c.png takes the new ones and the
// notice counts 1 file.
TEST(SettingsLine, ARowOfTheRunningRunKeepsTheSettingsItStartedWith) {
  Fixture f(std::vector<std::string>{"a.png", "b.png", "c.png"});
  f.m.files[0].status = "converting";
  f.m.files[1].status = "waiting";
  for (fileEntry& e : f.m.files) e.selected = true;
  press(f.m, "o");
  EXPECT_EQ(f.m.line, BottomLine::none) << "not on a row being converted";
  f.m.cursor = 2;
  press(f.m, "o");
  type(f.m, "--quality 40");
  press(f.m, "enter");
  EXPECT_EQ(f.m.notice, "settings set for 1 file");
  EXPECT_FALSE(f.m.files[0].settings);
  EXPECT_FALSE(f.m.files[1].settings);
  EXPECT_TRUE(f.m.files[2].settings);
}

TEST(SettingsLine, ABadValueIsSaidAndChangesNothingAndEscLeavesAllAsItWas) {
  Fixture f(std::vector<std::string>{"a.png", "b.png"});
  withRunSettings(f);
  f.m.files[0].selected = f.m.files[1].selected = true;
  press(f.m, "o");
  type(f.m, "0");  // --quality 850
  press(f.m, "enter");
  EXPECT_EQ(f.m.notice, "--quality: expected a whole number from 1 to 100, got 850");
  EXPECT_TRUE(f.m.noticeIsError);
  EXPECT_EQ(f.m.line, BottomLine::settings) << "the line stays open to be mended";
  EXPECT_FALSE(f.m.files[0].settings);
  EXPECT_EQ(f.m.totalToConv, 0);
  press(f.m, "backspace");
  press(f.m, "backspace");
  // Two backspaces turn 850 into 8, so the line now reads "--quality 89 --bogus". The quality is
  // valid, but one bad word refuses the whole line, and neither row gets settings.
  type(f.m, "9 --bogus");
  press(f.m, "enter");
  EXPECT_EQ(f.m.notice, "unknown setting: --bogus");
  press(f.m, "esc");
  EXPECT_EQ(f.m.line, BottomLine::none);
  EXPECT_FALSE(f.m.files[0].settings);
  EXPECT_FALSE(f.m.files[1].settings);
  EXPECT_EQ(f.m.totalToConv, 0);
}

// A resize leaves cursor and scroll alone and returns no command.
TEST(Update, WindowSizeChangesOnlyTheSize) {
  Fixture f;
  f.m.cursor = 2;
  f.m.scroll = 1;
  Snapshot before = snap(f.m);
  term::Cmd c = Update(f.m, term::WindowSizeMsg{100, 10});
  EXPECT_FALSE(c);
  EXPECT_EQ(f.m.width, 100);
  EXPECT_EQ(f.m.height, 10);
  EXPECT_EQ(snap(f.m), before);
  // The rows shown are the height less 12, but at least 3: a height of 40 gives 28 and 15 gives 3,
  // while 10 would give -2 and is raised to 3.
  EXPECT_EQ(maxVisibleFiles(f.m), 3);
  Update(f.m, term::WindowSizeMsg{100, 40});
  EXPECT_EQ(maxVisibleFiles(f.m), 28);
  Update(f.m, term::WindowSizeMsg{100, 15});
  EXPECT_EQ(maxVisibleFiles(f.m), 3);
  // A message of a type the model does not know is ignored and starts nothing.
  EXPECT_FALSE(Update(f.m, std::string("some other message")));
}

TEST(Init, StartsTheRefreshTimer) {
  Fixture f;
  term::Cmd c = Init(f.m);
  ASSERT_EQ(c.kind, K::Timer);
  EXPECT_EQ(c.delay, std::chrono::seconds(2));
  // Calling produce directly skips the delay, so the test does not wait two seconds.
  term::Msg msg = c.produce();
  EXPECT_TRUE(std::any_cast<refreshFilesMsg>(&msg));
}

// Runs command after command until none is left, as the runtime would.
void drain(Model& m, term::Cmd c) {
  while (c.kind == K::Run) c = Update(m, c.produce());
}
void drain(Fixture& f, term::Cmd c) { drain(f.m, std::move(c)); }

// A gate the fake conversions wait at until the test opens it (or ten seconds pass).
struct Gate {
  // Guards `open`. Once open the gate stays open, so a conversion that arrives late passes
  // straight through.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers both a release that came before the wait and a wake-up without a
    // release. The time limit keeps a failing test from hanging its workers.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
  void release() {
    { std::lock_guard<std::mutex> lock(mu); open = true; }
    // Several conversions may be waiting at once, so all of them are woken. The lock is already
    // released here, so they need not wait for it again.
    cv.notify_all();
  }
};

TEST(ConversionRun, ConvertsTheSelectedEntriesIntoOutputsNamedBeforehand) {
  Fixture f(std::vector<std::string>{"a.png", "b.csv", "c.json", "d.csv"});
  f.m.outputDir = "out";
  for (int i : {0, 1, 3}) f.m.files[static_cast<size_t>(i)].selected = true;
  // Selected and done, with convertedIdx 0 matching its present target json, so of the three
  // selected entries two are counted and converted.
  f.m.files[1].status = "done";  // finished entries are not converted again
  f.m.files[1].outputPath = "b.json";
  f.m.files[1].convertedIdx = 0;  // json
  term::Cmd c = press(f.m, "c");
  EXPECT_EQ(f.m.totalToConv, 2);
  EXPECT_EQ(f.m.converted, 0);
  EXPECT_EQ(f.m.startTime, f.now);
  EXPECT_EQ(f.m.files[0].status, "waiting");
  EXPECT_EQ(f.m.files[3].status, "waiting");
  EXPECT_TRUE(f.convertCalls.empty()) << "nothing runs before the command does";
  ASSERT_EQ(c.kind, K::Run);

  drain(f, std::move(c));
  EXPECT_EQ(f.m.converted, 2);
  EXPECT_FALSE(runInProgress(f.m));
  EXPECT_FALSE(f.m.run);
  // The order is certain because the fixture runs one job at a time.
  EXPECT_EQ(f.convertCalls, (std::vector<std::string>{"a.png->out/a.webp", "d.csv->out/d.json"}));
  EXPECT_EQ(f.m.files[0].status, "done");
  EXPECT_EQ(f.m.files[0].outputPath, "out/a.webp");
  EXPECT_EQ(f.m.files[3].outputPath, "out/d.json");
  EXPECT_EQ(f.m.files[1].outputPath, "b.json");
  // The selection stays after the run.
  EXPECT_TRUE(f.m.files[0].selected);
}

// Holds b.csv and c.csv at a gate while a.csv ends, so the model can be looked at in the middle of
// a run: one entry done, two converting, each with its own fraction.
TEST(ConversionRun, ConvertsUpToJobsAtOnceAndShowsEachAsItEnds) {
  Fixture f(std::vector<std::string>{"a.csv", "b.csv", "c.csv"});
  f.m.jobs = 3;
  Gate gate;
  std::atomic<int> inFlight{0}, most{0};
  f.m.services.convert = [&](converter::Conversion job) {
    int now = ++inFlight;
    // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, and the loop ends
    // once the stored value is at least `now`: with now 2 and seen 1 it stores 2, but if another
    // worker has stored 3 meanwhile, it leaves that.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (job.input != "a.csv") {
      job.progress(0.25);
      gate.wait();
    }
    --inFlight;
    // After the absent error come the warnings and then the list of files written. That list is
    // empty for a single output, and `output` names the file.
    return converter::Result{job.input, job.output, std::nullopt, {"dropped 2 null values"}, {}};
  };
  for (fileEntry& e : f.m.files) e.selected = true;
  term::Cmd c = press(f.m, "c");
  // News until a.csv has ended and the other two are under way.
  for (int i = 0; i < 100 && (f.m.files[0].status != "done" || f.m.files[2].progress < 0); ++i)
    c = Update(f.m, c.produce());
  ASSERT_EQ(c.kind, K::Run);
  EXPECT_EQ(f.m.files[0].status, "done");
  EXPECT_EQ(f.m.files[0].warning, "dropped 2 null values");
  EXPECT_EQ(f.m.files[0].convertedIdx, 0);  // json
  EXPECT_EQ(f.m.converted, 1);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(f.m.files[i].status, "converting");
    EXPECT_EQ(f.m.files[i].progress, 0.25);
  }
  // a.csv's whole share and a quarter of each other's: every file is 10 bytes.
  EXPECT_NEAR(f.m.runFraction, 1.5 / 3, 1e-9);
  EXPECT_TRUE(runInProgress(f.m));
  gate.release();
  drain(f, std::move(c));
  EXPECT_EQ(f.m.converted, 3);
  EXPECT_GE(most.load(), 2) << "b and c ran at once (a may have ended before they began)";
  for (const fileEntry& e : f.m.files) EXPECT_EQ(e.status, "done") << e.path;
}

// Both inputs want a.yaml. Outputs are reserved in list order before any job starts, so a.csv gets
// a.yaml and a.json gets a_converted.yaml, although a.json is made to end first.
TEST(ConversionRun, NamesDoNotDependOnWhichJobEndsFirst) {
  ScratchDir dir;
  InDir in(dir.path());
  Fixture f(std::vector<std::string>{"a.csv", "a.json"});
  f.m.jobs = 2;
  const Services real = defaultServices();
  // The fixture leaves this service empty; the real one is needed here because it is what notices
  // that a.yaml is taken.
  f.m.services.reserve = real.reserve;
  Gate gate;
  f.m.services.convert = [&](converter::Conversion job) {
    if (job.input == "a.csv") gate.wait();  // the first of the list ends last
    return converter::Result{job.input, job.output, std::nullopt};
  };
  for (fileEntry& e : f.m.files) {
    e.selected = true;
    e.targetFormat = "yaml";
  }
  term::Cmd c = press(f.m, "c");
  // Takes news until the second entry is done. The bound keeps a broken run from looping for ever;
  // the checks after it then fail.
  for (int i = 0; i < 100 && f.m.files[1].status != "done"; ++i) c = Update(f.m, c.produce());
  EXPECT_EQ(f.m.files[0].status, "converting");
  gate.release();
  drain(f, std::move(c));
  EXPECT_EQ(f.m.files[0].outputPath, "a.yaml");
  EXPECT_EQ(f.m.files[1].outputPath, "a_converted.yaml");
}

TEST(ConversionRun, AFailureDoesNotStopTheRun) {
  Fixture f;
  f.m.services.convert = [](converter::Conversion job) {
    const std::string in = job.input;
    if (in == "a.png")
      return converter::Result{in, "a.webp", Error("reading input: open a.png: No such file or directory"),
                               {"kept frame 1 of 2"}, {}};
    // The list of written files wins over `output`: the entry shows b-1.out and counts the other
    // two in moreOutputs. The failed a.png counts as converted as well, since `converted` is the
    // number of jobs ended.
    return converter::Result{in, in + ".out", std::nullopt, {}, {"b-1.out", "b-2.out", "b-3.out"}};
  };
  f.m.files[0].selected = f.m.files[1].selected = true;
  f.m.files[0].outputPath = "earlier.webp";
  drain(f, press(f.m, "enter"));
  EXPECT_EQ(f.m.files[0].status, "error");
  EXPECT_EQ(f.m.files[0].error, "reading input: open a.png: No such file or directory");
  EXPECT_EQ(f.m.files[0].warning, "kept frame 1 of 2");
  EXPECT_EQ(f.m.files[0].outputPath, "earlier.webp");  // a failure leaves an older output path
  EXPECT_EQ(f.m.files[1].status, "done");
  EXPECT_EQ(f.m.files[1].outputPath, "b-1.out");  // the first of the files it wrote
  EXPECT_EQ(f.m.files[1].moreOutputs, 2);
  EXPECT_EQ(f.m.converted, 2);
}

// The exceptions are thrown on the run's workers, where one that escaped would end the process.
// Each becomes the error of its own entry, bad_alloc as "out of memory" and others by their
// what(), and the next job still runs.
TEST(ConversionRun, ThrowingConversionsFailAlone) {
  Fixture f;
  f.m.services.convert = [](converter::Conversion job) -> converter::Result {
    if (job.input == "a.png") throw std::bad_alloc();
    if (job.input == "b.csv") throw std::runtime_error("no thread");
    return converter::Result{job.input, job.output, std::nullopt};
  };
  for (fileEntry& e : f.m.files) e.selected = true;
  drain(f, press(f.m, "c"));
  EXPECT_EQ(f.m.files[0].error, "out of memory");
  EXPECT_EQ(f.m.files[1].error, "no thread");
  EXPECT_EQ(f.m.files[2].status, "done");
}

// The reserve call is given the paths of all entries, selected or not and the input included, so
// that no output can overwrite a listed file. The model then uses the returned name as it is.
TEST(ConversionRun, OutputsKeepOffEveryListedFile) {
  Fixture f;
  std::vector<std::string> seen;
  f.m.services.reserve = [&seen](const std::string& input, const std::string& target, const std::string&,
                                 std::span<const std::string> listed) {
    // Copied at once, because a span does not own the strings and may not outlive the call.
    seen.assign(listed.begin(), listed.end());
    return input + "." + target;
  };
  f.m.files[2].selected = true;
  drain(f, press(f.m, "c"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a.png", "b.csv", "c.json"}));
  EXPECT_EQ(f.m.files[2].outputPath, "c.json.csv");
}

TEST(ConversionRun, NewsOfAnotherRunIsIgnored) {
  Fixture f;
  f.m.files[0].selected = true;
  press(f.m, "c");
  Snapshot before = snap(f.m);
  // A board of the same size that reports job 0 as finished. Its index would fit a.png, so only
  // comparing the board with the model's own run can tell the news apart.
  auto other = std::make_shared<RunBoard>(1);
  other->finished(0, converter::Result{"a.png", "zz.webp", std::nullopt});
  other->ended();
  term::Cmd c = Update(f.m, runNewsMsg{other});
  EXPECT_EQ(snap(f.m), before);
  EXPECT_FALSE(c);
  EXPECT_TRUE(runInProgress(f.m));
  // News without a board is ignored in the same way, and the run stays as it is.
  Update(f.m, runNewsMsg{});
  EXPECT_EQ(snap(f.m), before);
}

TEST(ConversionRun, AgainConvertsResetNewlySelectedAndRetargetedEntries) {
  Fixture f;
  f.m.files[0].selected = f.m.files[1].selected = true;
  drain(f, press(f.m, "c"));
  f.m.files[2].selected = true;
  f.convertCalls.clear();
  // All three are selected now, but a.png and b.csv are done to the targets they still have, which
  // leaves c.json.
  drain(f, press(f.m, "c"));  // b.csv is done to its target: not again
  EXPECT_EQ(f.m.totalToConv, 1);
  EXPECT_EQ(f.convertCalls, (std::vector<std::string>{"c.json->c.csv"}));

  press(f.m, "r");  // a.png back to idle
  f.m.files[2].selected = false;
  f.m.cursor = 1;
  // The step from json to xml goes to the selected rows that offer xml, and a.png does not, so it
  // keeps webp.
  press(f.m, "right");  // b.csv to a new target: converted without r
  f.convertCalls.clear();
  drain(f, press(f.m, "c"));
  EXPECT_EQ(f.m.totalToConv, 2);
  EXPECT_EQ(f.convertCalls, (std::vector<std::string>{"a.png->a.webp", "b.csv->b.xml"}));
  EXPECT_EQ(f.m.files[1].outputPath, "b.xml");
  // convertedIdx points into the entry's own formats, and after the run it names the target just
  // used, so a further c would leave this entry alone.
  EXPECT_EQ(f.m.files[1].formats[static_cast<size_t>(f.m.files[1].convertedIdx)], "xml");
}

// --- New and the refresh, on a scratch folder --------------------------------


std::vector<std::string> pathsOf(const Model& m) {
  std::vector<std::string> out;
  for (const fileEntry& e : m.files) out.push_back(e.path);
  return out;
}

// A folder gives its supported files, without hidden ones and without going into subfolders, and
// its path loses the "./" and the trailing slash. A file named on its own is listed as typed even
// when hidden, and the same file under two spellings is listed twice. Missing and empty paths are
// passed over.
TEST(New, ListsSupportedFilesOfFoldersAndNamedFiles) {
  ScratchDir dir;
  dir.write("photos/b.png", "x");
  dir.write("photos/A.csv", "x");
  dir.write("photos/.hidden.png", "x");
  dir.write("photos/notes.unknownext", "x");
  dir.write("photos/sub/c.png", "x");
  dir.write("Photo.PNG", "12345");
  dir.write(".env", "A=1");
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{"./photos/", "Photo.PNG", "missing.png", ".env", "./Photo.PNG", ""}, "out");
  EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"photos/A.csv", "photos/b.png", "Photo.PNG", ".env", "./Photo.PNG"}));
  const fileEntry& photo = m.files[2];
  EXPECT_EQ(photo.name, "Photo.PNG");
  EXPECT_EQ(photo.ext, "png");
  EXPECT_EQ(photo.size, 5);
  EXPECT_EQ(photo.targetFormat, "webp");
  EXPECT_EQ(photo.formatIdx, 1);
  EXPECT_EQ(photo.status, "idle");
  EXPECT_EQ(m.outputDir, "out");
  EXPECT_EQ(m.cursor, 0);
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.state, stateFileList);
  EXPECT_EQ(m.keys.Quit.keys, (std::vector<std::string>{"q", "ctrl+c"}));
}

TEST(New, NothingSupportedGivesAnEmptyList) {
  ScratchDir dir;
  dir.write("a.unknownext", "x");
  EXPECT_TRUE(New(std::vector<std::string>{dir.file("a.unknownext"), dir.file("nope")}, "").files.empty());
}

// The watched folders are those of the listed files: "./a.csv" makes the current folder one of
// them. Paths are compared in clean form, which is why a.csv found there counts as listed.
TEST(CheckForNewFiles, AppendsNewSupportedFilesOfWatchedFolders) {
  ScratchDir dir;
  dir.write("a.csv", "x");
  dir.write("photos/p.png", "x");
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{"./a.csv", "photos"}, "");
  m.files[0].selected = true;
  m.cursor = 1;
  ASSERT_EQ(pathsOf(m), (std::vector<std::string>{"./a.csv", "photos/p.png"}));

  checkForNewFiles(m);
  EXPECT_EQ(m.files.size(), 2u) << "./a.csv is not listed a second time";

  // Of these five, b.json and photos/o.png are added, at the end and unselected. The hidden file,
  // the one in a subfolder and the unsupported one stay out.
  dir.write("b.json", "{}");
  dir.write("photos/o.png", "x");
  dir.write("photos/.h.png", "x");
  dir.write("photos/deeper/q.png", "x");
  dir.write("z.unknownext", "x");
  checkForNewFiles(m);
  EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"./a.csv", "photos/p.png", "b.json", "photos/o.png"}));
  const fileEntry& added = m.files[2];
  EXPECT_FALSE(added.selected);
  EXPECT_EQ(added.status, "idle");
  EXPECT_EQ(added.targetFormat, "csv");
  EXPECT_EQ(m.cursor, 1);
  EXPECT_TRUE(m.files[0].selected);

  // A removed entry comes back at the end while its folder is still watched.
  m.cursor = 0;
  // The entry was listed as "./a.csv" and comes back as "a.csv". b.json, still listed, is what
  // keeps the current folder watched.
  m.files.erase(m.files.begin());
  checkForNewFiles(m);
  EXPECT_EQ(m.files.back().path, "a.csv");
}

// With -r the folders named at the start are watched as whole trees. Each entry's subfolder is its
// place below the named folder, "a" for in/a/b.csv, and the output tree repeats it.
TEST(CheckForNewFiles, ARecursiveScreenWatchesTheWholeTree) {
  ScratchDir dir;
  dir.write("in/a/b.csv", "x");
  dir.write("in/.h/x.csv", "x");
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{"in"}, "out", true);
  ASSERT_EQ(pathsOf(m), (std::vector<std::string>{"in/a/b.csv"}));
  EXPECT_EQ(m.files[0].subfolder, "a");

  // A new file in a listed folder, one in a new folder, none in a hidden one.
  dir.write("in/a/c.csv", "x");
  // No listed file lies in this folder, so only the search from the named root can find it.
  dir.write("in/new/deep/d.csv", "x");
  dir.write("in/.h/y.csv", "x");
  checkForNewFiles(m);
  EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"in/a/b.csv", "in/a/c.csv", "in/new/deep/d.csv"}));
  EXPECT_EQ(m.files[2].subfolder, "new/deep");
  checkForNewFiles(m);
  EXPECT_EQ(m.files.size(), 3u);

  // The conversion writes under the output folder, in the file's own subfolder.
  std::string usedOutput;
  m.services.convert = [&](converter::Conversion job) {
    usedOutput = job.output;
    return converter::Result{job.input, job.output, std::nullopt};
  };
  m.files[2].selected = true;
  drain(m, Update(m, term::KeyMsg{"c"}));
  EXPECT_EQ(usedOutput, "out/new/deep/d.json");
  struct stat st{};
  // The replaced conversion writes nothing, so the folder must have been made by the model's side
  // of the run.
  EXPECT_EQ(::stat(dir.file("out/new/deep").c_str(), &st), 0);
}

// The run's command is held back while the refresh message is handled, so b.csv arrives in the
// middle of the run. It is listed but does not join: it stays idle and the total stays 1. The
// refresh answers with a new timer, which is what keeps it repeating.
TEST(CheckForNewFiles, RunsOnTheTimerAndDuringARun) {
  ScratchDir dir;
  dir.write("a.csv", "x");
  Model m = New(std::vector<std::string>{dir.file("a.csv")}, "");
  m.services.convert = [](converter::Conversion job) { return converter::Result{job.input, "x", std::nullopt}; };
  m.files[0].selected = true;
  term::Cmd run = Update(m, term::KeyMsg{"c"});
  dir.write("b.csv", "x");
  term::Cmd next = Update(m, refreshFilesMsg{});
  EXPECT_EQ(next.kind, K::Timer);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_FALSE(m.files[1].selected);
  drain(m, std::move(run));
  EXPECT_FALSE(runInProgress(m));
  EXPECT_EQ(m.files[1].status, "idle");
  EXPECT_EQ(m.totalToConv, 1);
}

// With one job at a time, b.csv is held at the gate as "converting" while d.csv still waits. Both
// files are then deleted: the waiting entry leaves the list, the converting one stays until its
// job has ended.
TEST(CheckForNewFiles, DropsEntriesWhoseFileIsGoneButOneBeingConverted) {
  ScratchDir dir;
  for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv", ".env"}) dir.write(name, "x");
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{".", ".env"}, "");
  ASSERT_EQ(pathsOf(m), (std::vector<std::string>{"a.csv", "b.csv", "c.csv", "d.csv", ".env"}));
  m.jobs = 1;
  Gate gate;
  m.services.convert = [&](converter::Conversion job) {
    if (job.input == "b.csv") gate.wait();
    return converter::Result{job.input, job.output, std::nullopt};
  };
  m.files[1].selected = m.files[3].selected = true;
  term::Cmd c = Update(m, term::KeyMsg{"c"});
  // Takes news until b.csv has started; only then is it known that it is the entry being converted
  // when the files vanish.
  for (int i = 0; i < 100 && m.files[1].status != "converting"; ++i) c = Update(m, c.produce());
  ASSERT_EQ(m.files[3].status, "waiting");
  m.cursor = 2;
  for (const char* name : {"a.csv", "b.csv", "d.csv"}) ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);

  checkForNewFiles(m);
  // b.csv stays while it is converted; a hidden file named on its own is not gone.
  EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"b.csv", "c.csv", ".env"}));
  EXPECT_EQ(m.cursor, 1) << "the cursor stays on c.csv";
  gate.release();
  drain(m, std::move(c));
  // Jobs are counted by the run and not by the rows that remain; the model marks the job of an
  // entry that has left with -1 in runEntries.
  EXPECT_EQ(m.converted, 2);  // d.csv's job ended too; its entry had left
  EXPECT_FALSE(runInProgress(m));
  EXPECT_EQ(m.files[0].status, "done");
  EXPECT_EQ(m.files[1].status, "idle");
  checkForNewFiles(m);
  EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"c.csv", ".env"})) << "b.csv has ended: now it goes";

  // Entries before the first one gone stay as they were.
  ASSERT_EQ(::unlink(dir.file(".env").c_str()), 0);
  checkForNewFiles(m);
  ASSERT_EQ(pathsOf(m), (std::vector<std::string>{"c.csv"}));
  EXPECT_EQ(m.files[0].name, "c.csv");
  EXPECT_EQ(m.files[0].targetFormat, "json");
}

// The folder was named on the command line but gave no file, and without -r the folders come from
// the listed files. A file that appears later is therefore not picked up, by the refresh or by f.
TEST(CheckForNewFiles, AnEmptyListWatchesNothing) {
  ScratchDir dir;
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{"."}, "");
  dir.write("a.csv", "x");
  checkForNewFiles(m);
  Update(m, term::KeyMsg{"f"});
  EXPECT_TRUE(m.files.empty());
}

// The file is deleted after New has listed it, and the real converter runs. Its failure has to
// reach the entry as text; the wording is left to the converter.
TEST(ConversionRun, AVanishedFileEndsAsErrorWithTheConvertersMessage) {
  ScratchDir dir;
  dir.write("a.csv", "a,b\n1,2\n");
  Model m = New(std::vector<std::string>{dir.file("a.csv")}, "");
  ::unlink(dir.file("a.csv").c_str());
  m.files[0].selected = true;
  drain(m, Update(m, term::KeyMsg{"c"}));
  EXPECT_EQ(m.files[0].status, "error");
  EXPECT_FALSE(m.files[0].error.empty());
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// The system's open command, replaced by a script that records its arguments.
TEST(SystemOpen, StartsTheOpenCommandWithThePathAsOneArgument) {
  ScratchDir bin;
  // Each argument is written in angle brackets, so a path split in two would show as two pairs.
  // The script writes to a name of its own and then renames it, so the test cannot read a
  // half-written result.
  const std::string opener = bin.write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$0.$$\"\nmv \"$0.$$\" \"$0.out\"\n");
  ::chmod(opener.c_str(), 0755);
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  // A path that begins with a dash gets "./" in front so the opener cannot take it for an option.
  // The one with a space and a semicolon must arrive whole, which shows that no shell splits or
  // interprets it.
  struct Case {
    std::string path, args;
  } cases[] = {{"-x.png", "<./-x.png>"}, {"my file;rm x.png", "<my file;rm x.png>"}};
  for (const Case& c : cases) {
    ::unlink((opener + ".out").c_str());
    ASSERT_TRUE(systemOpen(c.path));
    std::string got;
    // systemOpen does not wait for the script, so the result is polled for up to 400 times 50 ms,
    // 20 seconds. The old result was removed before the call, so what is read belongs to this
    // case.
    for (int i = 0; i < 400 && (got = bin.read("xdg-open.out")) == "<missing>"; ++i) ::usleep(50000);
    EXPECT_EQ(got, c.args);
  }
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(SystemOpen, AMissingOpenCommandSaysHowToGetOne) {
  ScratchDir empty;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  // PATH is put back before the result is checked, because a failed ASSERT returns at once and
  // would leave the empty folder as the search path for later tests.
  Status opened = systemOpen("a.png");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "no program to open files: install xdg-utils");
  EXPECT_EQ(opened.error().kind(), ErrorKind::kMissingProgram);
}

// The i key returns a command that reads the file, and its answer comes back as a message. Until
// then the notice says that the look is under way.
TEST(HandleFileListKey, InfoLooksIntoTheFileAwayFromTheLoop) {
  ScratchDir dir;
  dir.write("a.csv", "x,y\n1,2\n");
  InDir in(dir.path());
  Model m = New(std::vector<std::string>{"a.csv", "gone.json"}, "");
  ASSERT_EQ(m.files.size(), 1u);
  // New passes over missing paths, so a listed entry without a file is made by copying the first
  // one and renaming it.
  m.files.push_back(m.files[0]);
  m.files[1].path = m.files[1].name = "gone.csv";
  term::Cmd c = Update(m, term::KeyMsg{"i"});
  ASSERT_EQ(c.kind, K::Run);
  EXPECT_EQ(m.notice, "a.csv: looking into it\u2026");
  Update(m, c.produce());
  EXPECT_EQ(m.notice, "a.csv: a header of 2 columns and 1 row");
  EXPECT_FALSE(m.noticeIsError);
  m.cursor = 1;
  // The inner Update handles the key, produce does the reading, and the outer Update takes the
  // answer. The name appears twice in the notice: the model puts it in front, and the error text
  // begins with it too.
  Update(m, Update(m, term::KeyMsg{"i"}).produce());
  EXPECT_EQ(m.notice, "gone.csv: gone.csv: No such file or directory");
  EXPECT_TRUE(m.noticeIsError);
  Model empty;
  empty.keys = DefaultKeyMap();
  EXPECT_FALSE(Update(empty, term::KeyMsg{"i"}));
}

// Only a failure of the missing-program kind reaches the bottom bar, so the kind of the Status
// decides and not its text. Like other notices it is cleared by the next key.
TEST(SystemOpen, TheBottomBarSaysWhyNothingOpenedUntilTheNextKey) {
  Fixture f;
  f.m.services.open = [](const std::string&) -> Status {
    return Error(ErrorKind::kMissingProgram, "no program to open files: install xdg-utils");
  };
  press(f.m, "p");
  EXPECT_EQ(f.m.notice, "no program to open files: install xdg-utils");
  press(f.m, "j");
  EXPECT_EQ(f.m.notice, "");
  // Any other failure of the opener stays quiet, as before.
  f.m.services.open = [](const std::string&) -> Status { return Error("fork: Resource temporarily unavailable"); };
  press(f.m, "p");
  EXPECT_EQ(f.m.notice, "");
}

}  // namespace
}  // namespace tui

// The state of the interactive screen and every change to it: the key
// handling, the conversion run and the search for new files. Update is the
// only place the model changes; slow work goes out as term commands that
// carry copies of what they need and answer with a message.
#pragma once

#include "converter/converter.h"
#include "term/program.h"
#include "tui/file_list.h"
#include "tui/keys.h"
#include "tui/line_editor.h"
#include "tui/run_board.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tui {

using Clock = std::chrono::steady_clock;

enum state { stateFileList = 0 };

// The line open at the bottom of the screen: none, the name search (/) or
// the settings line (o).
enum class BottomLine { none, search, settings };

// The outside world as the model reaches it; tests replace the members.
struct Services {
  // The output for `input` converted to `target` into `outputDir` (empty:
  // beside the input), reserved for the session so that no other input of
  // it takes the name; never one of `listed`.
  using ReserveFunc = std::function<std::string(const std::string& input, const std::string& target,
                                                const std::string& outputDir, std::span<const std::string> listed)>;
  ReserveFunc reserve;
  // A further output of `input` (a PDF's pages), named with `suffix` after
  // its stem beside `output`, its first, and reserved as that one was.
  std::function<std::string(const std::string& input, std::string_view suffix, const std::string& target,
                            const std::string& output, std::span<const std::string> listed)>
      reserveMore;
  // Converts a job whose output is reserved; called on the run's workers.
  ConvertJob convert;
  // Starts the system's open command on a path; fails when there is none.
  std::function<Status(const std::string& path)> open;
  std::function<Clock::time_point()> now;
};

// The real converter, the system's open command and the monotonic clock.
Services defaultServices();

struct Model {
  std::vector<fileEntry> files;
  int cursor = 0;
  ::tui::state state = stateFileList;
  KeyMap keys;
  int width = 0;
  int height = 0;
  std::string outputDir;
  converter::Settings settings;  // every conversion's settings, unless settingsFor is set
  // The settings of a conversion to a target (the settings file's and the command line's).
  std::function<converter::Settings(const std::string& target)> settingsFor;
  bool showHelp = false;
  int scroll = 0;
  int converted = 0;
  int totalToConv = 0;
  Clock::time_point startTime{};
  int jobs = 0;  // conversions at once (-j); 0: the processors the process may use
  // The run in progress: its board, each job's entry (-1 once it left the
  // list), each job's share of the work, and the share done so far.
  std::shared_ptr<RunBoard> run;
  std::vector<int> runEntries;
  std::vector<double> runWeights;
  std::vector<bool> runFinished;
  double runWork = 0, runDone = 0;
  double runFraction = 0;  // of the whole run's work, done so far
  // The current folder when the screen started: output paths are shown relative to it.
  std::string cwd;
  Services services;
  // Started with -r: the folders named on the command line, whose whole
  // trees the refresh watches.
  bool recursive = false;
  std::vector<std::string> roots;
  // The line open at the bottom and its text.
  BottomLine line = BottomLine::none;
  LineEditor editor;
  int searchFrom = 0;  // the cursor when the search line opened
  // The search n and N repeat; empty: none.
  std::string search;
  // What the bottom bar says until the next key (why `p` did nothing ...).
  std::string notice;
  bool noticeIsError = false;
};

// Asks for a look for new files.
struct refreshFilesMsg {};

// What FileFacts found of `name`: the facts, or why there are none.
struct factsMsg {
  std::string name;
  std::string text;
  bool failed = false;
};

// News of the run on `board`: the loop takes what the workers posted.
struct runNewsMsg {
  std::shared_ptr<RunBoard> board;
};

// The initial model for the paths (files or folders) and the output folder;
// with `recursive`, folders contribute their files at every depth.
Model New(std::span<const std::string> paths, const std::string& outputDir, bool recursive = false);

// The first command: the refresh timer.
term::Cmd Init(const Model& m);
// Applies one message; returns at most one command.
term::Cmd Update(Model& m, const term::Msg& msg);

term::Cmd handleKey(Model& m, const term::KeyMsg& key);
term::Cmd handleFileListKey(Model& m, const term::KeyMsg& key);

// True when a `c` converts the entry: it is selected and idle, or finished
// (done or failed) to another target than the one now chosen.
bool wantsConversion(const fileEntry& e);
// Starts a run of every entry wantsConversion picks: their outputs are
// reserved in list order first, so names never depend on which job ends
// first; returns the command that starts the workers and brings their news.
term::Cmd startConversion(Model& m);
// Takes the run's news: finished jobs become "done" or "error" (with their
// output path and first warning), started ones "converting" with their
// fraction done; returns the next watch while the run goes on.
term::Cmd takeNews(Model& m, const runNewsMsg& news);
// Appends the supported files of the listed files' folders that are not yet
// listed (in a recursive model also those anywhere under the named folders)
// and drops the entries whose file is gone, but one being converted.
void checkForNewFiles(Model& m);

// A one-shot timer delivering refreshFilesMsg after 2 seconds.
term::Cmd refreshTimer();

// The settings a conversion of `e` gets: its own, else the run's for its target.
converter::Settings settingsOf(const Model& m, const fileEntry& e);
// The run's settings for a conversion to `target` (the settings file's and the command line's).
converter::Settings runSettings(const Model& m, const std::string& target);

bool runInProgress(const Model& m);
int maxVisibleFiles(const Model& m);
void ensureVisible(Model& m);
void openFile(Model& m, const std::string& path);

// Starts the system's open command on `path` without waiting; fails, of the
// missing-program kind, when there is none on the search path.
Status systemOpen(const std::string& path);

// The path as the screen shows it: relative to `cwd` when it lies under it
// (or is relative already), in clean form; else as it is.
std::string shownPath(const std::string& path, const std::string& cwd);

}  // namespace tui

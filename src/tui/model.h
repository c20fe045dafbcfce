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

#include <chrono>
#include <functional>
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
  // Converts `job` (input, target and settings set) into `outputDir`, never
  // writing one of `listed`.
  using ConvertFunc = std::function<converter::Result(converter::Conversion job, const std::string& outputDir,
                                                      std::span<const std::string> listed)>;
  ConvertFunc convert;
  std::function<void(const std::string& path)> open;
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
  // What the bottom bar says until the next key.
  std::string notice;
  bool noticeIsError = false;
};

// Asks for a look for new files.
struct refreshFilesMsg {};

// The end of one conversion: the entry's position when it started and the outcome.
struct conversionDoneMsg {
  int index = 0;
  converter::Result result;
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

// Counts the selected idle entries and starts the first conversion.
term::Cmd startConversion(Model& m);
// Marks the first selected idle entry "converting" and returns its command.
term::Cmd convertNext(Model& m);
// Appends the supported files of the listed files' folders that are not yet
// listed; in a recursive model also those anywhere under the named folders.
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
void openFile(const Model& m, const std::string& path);

// Starts the system's open command on `path` without waiting; failures are ignored.
void systemOpen(const std::string& path);

}  // namespace tui

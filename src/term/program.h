// A small model/update/view runtime for full-screen terminal programs. The
// loop calls update with one message at a time on its own thread and redraws
// view's text after each batch of events; commands run on other threads and
// answer with exactly one message through a locked queue. The terminal is put
// into raw mode on the alternate screen and restored on every way out:
// quit, error, SIGTERM, SIGHUP, SIGINT and (best effort) a crash.
#pragma once

#include "base/error.h"
#include "term/style.h"

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace term {

// Any value; the program tells its own messages apart by type.
using Msg = std::any;

// A key press, named as in "k", " ", "up", "enter", "ctrl+c", "alt+q", or a
// paste as "[text]".
struct KeyMsg {
  std::string key;
};

// The terminal's size in cells; sent at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// What update asks the runtime to do next.
struct Cmd {
  enum class Kind { None, Run, Timer, Quit };
  Kind kind = Kind::None;
  // Run: called on a thread of its own; Timer: called on the loop once the
  // delay has passed. Its result is delivered to update.
  std::function<Msg()> produce;
  std::chrono::milliseconds delay{0};

  explicit operator bool() const { return kind != Kind::None; }
};

// Runs `work` away from the loop; its result becomes the next message.
Cmd Run(std::function<Msg()> work);
// Delivers `produce()` once, after `delay`.
Cmd Tick(std::chrono::milliseconds delay, std::function<Msg()> produce);
// Ends the loop.
Cmd Quit();

struct Program {
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<std::string()> view;
  // When set, the terminal is asked for its background colour once at the
  // start (kBackgroundQueryLimit at most), and this is called with the
  // answer (none without one) before init and the first frame.
  std::function<void(std::optional<Color> background)> background;
};

struct RunResult {
  // A Run command was still working when the loop ended.
  bool workLeft = false;
  // The loop ended because the terminal went away: its reads ended or
  // failed (EIO, a hang-up) or a write to it failed. The caller ends the
  // run as a hang-up (SIGHUP) would.
  bool terminalLost = false;
};

// Puts the terminal back as it was before runProgram, at once and from any
// thread (for a program that must stop early); nothing is drawn afterwards.
// Does nothing when no program runs.
void restoreTerminalNow();

// Runs `program` on the terminal of standard input and output until a Quit
// command or the loss of the terminal. Fails at once, drawing nothing, when
// either is not a terminal.
Expected<RunResult> runProgram(const Program& program);

}  // namespace term

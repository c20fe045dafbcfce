// Test support: a program run on a real pseudo-terminal, and a small screen
// that replays what it drew (cursor moves, clears, text) so tests can read
// the screen as lines of text. Waits poll with generous timeouts.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The text a terminal would show after the bytes written to it.
class VirtualScreen {
 public:
  VirtualScreen(int width, int height) { resize(width, height); }
  void resize(int width, int height);
  void feed(std::string_view bytes);
  // Row r (0-based) with trailing spaces removed.
  std::string row(int r) const;
  std::string text() const;  // every row, joined with "\n"
  bool alternate() const { return alternate_; }
  bool cursorHidden() const { return cursorHidden_; }

 private:
  void put(std::string ch, int width);
  int width_ = 0, height_ = 0, x_ = 0, y_ = 0;
  std::vector<std::vector<std::string>> cells_;
  bool alternate_ = false, cursorHidden_ = false;
  std::string pending_;
};

class PtySession {
 public:
  // Starts `argv` (argv[0] the program path) in `dir` on a terminal of the
  // given size, or, when `child` is set, runs it in the forked child instead
  // and ends the child with its result. TERM is xterm-256color and COLORTERM
  // and NO_COLOR unset, unless `env` says otherwise: "NAME=VALUE" sets a
  // variable, "NAME" unsets it.
  PtySession(std::vector<std::string> argv, const std::string& dir, int width, int height,
             std::function<int()> child = {}, std::vector<std::string> env = {});
  ~PtySession();

  bool started() const { return pid_ > 0; }
  void send(std::string_view bytes);
  void resize(int width, int height);
  void signal(int sig);
  // The terminal goes away, as when its window is closed: both of our ends
  // are closed, so the program's reads and writes fail and it gets SIGHUP.
  // Only wait() is of use afterwards.
  void hangUp();
  // Reads output until `done(screen)` holds or `timeout` passes.
  bool waitFor(const std::function<bool(const VirtualScreen&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to end (reading its output meanwhile); returns the
  // wait status, or -1 on timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const VirtualScreen& screen() const { return screen_; }
  const std::string& output() const { return output_; }
  // The terminal's mode as the test found it, and as it is now.
  const termios& modeBefore() const { return before_; }
  termios modeNow() const;

 private:
  void readAvailable(int waitMs);
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open to read the terminal's mode after the program ends
  termios before_{};
  VirtualScreen screen_;
  std::string output_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace testing_support

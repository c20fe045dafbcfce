/*
 * Runs a program or a function in a forked child on a pseudo-terminal and replays its output on a
 * grid of cells. Bytes read from the master end are kept raw and also fed to the screen, whose
 * parser handles the escape sequences it knows and skips the rest. Output is read only inside the
 * waiting calls and on hang-up, so the screen doesn't change between them. The session owns both
 * terminal ends and the child, and its destructor kills a child that hasn't been reaped.
 */
#include "testing/pty.h"

#include "term/style.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

void VirtualScreen::resize(int width, int height) {
  width_ = width;
  height_ = height;
  // The old contents are dropped and the cursor goes home, so after a resize the screen stays
  // blank until the program draws again.
  cells_.assign(static_cast<size_t>(height), std::vector<std::string>(static_cast<size_t>(width), " "));
  x_ = y_ = 0;
}

void VirtualScreen::put(std::string ch, int width) {
  if (width <= 0) return;
  if (x_ + width > width_) return;  // no wrap: the runtime turns it off
  if (y_ < 0 || y_ >= height_) return;
  cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_)] = std::move(ch);
  // A wide character's second cell is empty rather than a space, so joining the row's cells gives
  // the character once with no gap after it.
  if (width == 2 && x_ + 1 < width_) cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_ + 1)] = "";
  x_ += width;
}

void VirtualScreen::feed(std::string_view bytes) {
  // A read can end inside an escape sequence or a UTF-8 character. The unfinished tail stays in
  // `pending_` and is parsed again with the next bytes; each `break` below leaves `i` at its
  // start.
  pending_.append(bytes);
  std::string_view s = pending_;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      if (i + 1 >= s.size()) break;
      if (s[i + 1] == ']') {  // an operating-system command: up to BEL or ESC backslash
        size_t j = i + 2;
        while (j < s.size() && s[j] != '\a' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
        if (j >= s.size() || (s[j] == '\x1b' && j + 1 >= s.size())) break;
        // BEL is one byte, ESC backslash two.
        i = j + (s[j] == '\a' ? 1 : 2);
        continue;
      }
      // Other escapes are taken as two bytes and ignored.
      if (s[i + 1] != '[') {
        i += 2;
        continue;
      }
      size_t j = i + 2;
      while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x40 || static_cast<unsigned char>(s[j]) > 0x7e)) ++j;
      if (j >= s.size()) break;
      std::string params(s.substr(i + 2, j - i - 2));
      char final = s[j];
      i = j + 1;
      if (final == 'H') {
        // Positions count from 1 and default to 1: "2;5" gives y_ 1 and x_ 4, and no parameters
        // mean the top left corner.
        int r = 1, col = 1;
        if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &col);
        y_ = r - 1;
        x_ = col - 1;
      } else if (final == 'J' && params == "2") {
        for (auto& row : cells_)
          for (auto& cell : row) cell = " ";
      } else if (final == 'K') {
        if (y_ >= 0 && y_ < height_)
          for (int x = x_; x < width_; ++x) cells_[static_cast<size_t>(y_)][static_cast<size_t>(x)] = " ";
      } else if (params == "?1049" && final == 'h') {
        alternate_ = true;
      } else if (params == "?1049" && final == 'l') {
        alternate_ = false;
      } else if (params == "?25" && final == 'l') {
        cursorHidden_ = true;
      } else if (params == "?25" && final == 'h') {
        cursorHidden_ = false;
      }
      continue;
    }
    if (c == '\r') {
      x_ = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      // Only the row changes; the column is left to '\r'.
      ++y_;
      ++i;
      continue;
    }
    if (c < 0x20) {
      ++i;
      continue;
    }
    // The lead byte tells the length: 0xE2 starts a three-byte character, so three bytes must be
    // there before it is drawn.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) break;
    std::string ch(s.substr(i, len));
    put(ch, term::lineWidth(ch));
    i += len;
  }
  pending_.erase(0, i);
}

std::string VirtualScreen::row(int r) const {
  std::string out;
  for (const std::string& cell : cells_[static_cast<size_t>(r)]) out += cell;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string VirtualScreen::text() const {
  std::string out;
  for (int r = 0; r < height_; ++r) {
    if (r) out += "\n";
    out += row(r);
  }
  return out;
}

PtySession::PtySession(std::vector<std::string> argv, const std::string& dir, int width, int height,
                       std::function<int()> child, std::vector<std::string> env)
    : screen_(width, height) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(width);
  ws.ws_row = static_cast<unsigned short>(height);
  int slave = -1;
  // On failure `pid_` stays -1, which is what started() reports.
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
  ::tcgetattr(slave, &before_);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(master_);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // If the slave already was 0, 1 or 2, closing it would take away a standard stream just set
    // up.
    if (slave > 2) ::close(slave);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("COLORTERM");
    ::unsetenv("NO_COLOR");
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      if (eq == std::string::npos) ::unsetenv(e.c_str());
      else ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run or appear twice.
    if (child) ::_exit(child());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  slave_ = slave;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  // Once reaped, the process id may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      // The master is non-blocking, so a write fails when the terminal's buffer is full; this
      // waits up to 100 ms for room before trying again.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PtySession::resize(int width, int height) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(width);
  ws.ws_row = static_cast<unsigned short>(height);
  ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the terminal's foreground group
  screen_.resize(width, height);
}

void PtySession::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

void PtySession::hangUp() {
  // Output still in the terminal is lost once the ends are closed, so it is read first.
  readAvailable(0);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

void PtySession::readAvailable(int waitMs) {
  if (master_ < 0) {
    // After hangUp there is nothing to read, but the pause is kept so that wait() doesn't spin.
    if (waitMs > 0) ::poll(nullptr, 0, waitMs);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    // With the buffer drained, the non-blocking read returns -1 and ends the loop.
    if (n <= 0) return;
    output_.append(buf, static_cast<size_t>(n));
    screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
  }
}

bool PtySession::waitFor(const std::function<bool(const VirtualScreen&)>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the clock, so the condition is checked at least once, and again after the last
    // read.
    if (done(screen_)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    readAvailable(50);
  }
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return waitFor([&](const VirtualScreen& s) { return s.text().find(text) != std::string::npos; }, timeout);
}

// Reading goes on while waiting, since a program blocked on a full terminal would never end. The
// raw wait status is stored, so later calls return it without a second waitpid.
int PtySession::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    readAvailable(20);
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // Picks up what the program wrote between the last read and its end.
      readAvailable(0);
      reaped_ = true;
      status_ = status;
      return status;
    }
  }
  // The child is still running here and remains the destructor's to kill.
  return -1;
}

termios PtySession::modeNow() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace testing_support

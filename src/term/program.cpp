/*
 * Runs an interactive program on the terminal: runProgram switches the terminal to raw mode, lets
 * a Loop work until it quits or the terminal is lost, and puts the old mode back. The Loop turns
 * keys, resizes, due timers and finished background work into messages, passes them to the
 * program's update, carries out the command that returns, and draws the view once per turn. Work
 * threads touch only the Mailbox, whose pipe wakes the Loop's poll. The signal handlers see only
 * the globals, which must therefore be set before the handlers are installed.
 */
#include "term/program.h"

#include "base/files.h"
#include "term/background.h"
#include "term/input.h"
#include "term/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace term {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2004h\x1b[0m\x1b[2J";
constexpr char kLeave[] = "\x1b[?2004l\x1b[?7h\x1b[0m\x1b[?25h\x1b[?1049l";
// How long a lone escape is held back: the same byte also begins longer sequences such as the
// arrow keys.
constexpr std::chrono::milliseconds kEscapeWait{50};

// What the signal handlers need; set while a program runs.
struct termios g_original;
// 1 while the terminal is in the program's hands; it also refuses a second runProgram and stops
// drawing after a restore.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_wakeFd = -1;

// Async-signal-safe: write(2) and tcsetattr(3) only.
void restoreTerminal() {
  if (!g_active) return;
  // Cleared before the work, so that whichever comes second, the normal end or a fatal signal,
  // finds nothing to do.
  g_active = 0;
  ssize_t ignored = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  (void)ignored;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
}

// Raising the signal again under its default action lets the process end by that signal, so its
// parent sees the true cause.
void onFatalSignal(int sig) {
  restoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onResize(int) {
  g_resized = 1;
  int fd = g_wakeFd;
  // The flag alone would not end a poll that starts just after it was set; the byte in the pipe
  // does. If the pipe is full the write fails, but the bytes already there wake the loop.
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, "w", 1);
    (void)ignored;
  }
}

// A stack of the calling thread's own for the fatal-signal handler
// (installed once per thread, released when the thread ends), so that a
// stack overflow, which leaves no room on the thread's stack, still gets
// the terminal restored before the process ends.
class SignalStack {
 public:
  // The thread_local object is built on a thread's first call; later calls on that thread do
  // nothing.
  static void ensure() { thread_local SignalStack stack; }

 private:
  SignalStack() {
    size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    memory_.reset(new (std::nothrow) char[size]);
    if (!memory_) return;
    stack_t ss{};
    ss.ss_sp = memory_.get();
    ss.ss_size = size;
    // On failure the memory is dropped, so the destructor will not switch off a stack that was not
    // set here.
    if (::sigaltstack(&ss, nullptr) != 0) memory_.reset();
  }
  ~SignalStack() {
    if (!memory_) return;
    stack_t off{};
    // The stack is switched off before `memory_` is freed, since members are destroyed after this
    // body has run.
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  std::unique_ptr<char[]> memory_;
};

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onFatalSignal;
    // SA_NODEFER lets the raise in the handler take effect at once; SA_ONSTACK selects the stack
    // that SignalStack set up.
    sa.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &sa, &saved_[i]);
    struct sigaction winch{};
    sigemptyset(&winch.sa_mask);
    winch.sa_handler = onResize;
    // Interrupted reads and writes resume by themselves, but poll still returns EINTR, which
    // waitAndRead expects.
    winch.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &winch, &savedWinch_);
  }
  ~SignalGuard() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
    ::sigaction(SIGWINCH, &savedWinch_, nullptr);
  }

 private:
  struct sigaction saved_[std::size(kFatalSignals)];
  struct sigaction savedWinch_;
};

// Messages from command threads. Shared with every running command, so it
// outlives the loop when a command is still working at the end.
struct Mailbox {
  std::mutex mu;
  std::deque<Msg> queue;
  int wakeRead = -1, wakeWrite = -1;
  std::atomic<int> running{0};

  // Runs when the last owner lets go, so a command that finishes late never writes to a closed or
  // reused descriptor.
  ~Mailbox() {
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }
  void post(Msg m) {
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(std::move(m));
    }
    // Queued first, then woken: in the other order the loop could drain the byte, find no message
    // and sleep with one waiting.
    ssize_t ignored = ::write(wakeWrite, "m", 1);
    (void)ignored;
  }
  std::deque<Msg> take() {
    std::lock_guard<std::mutex> lock(mu);
    // Empties the queue in one step, so messages are delivered without the lock held. That matters
    // because a command run on the loop's own thread calls post, which takes the same lock.
    return std::exchange(queue, {});
  }
};

// Writes all of `data`; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Waits for room instead of spinning; after 100 ms the write is simply tried again.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

WindowSizeMsg windowSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
  return {ws.ws_col, ws.ws_row};
}

struct Timer {
  SteadyClock::time_point due;
  std::function<Msg()> produce;
};

// Calls the program's init, update and view, and the timers' functions, on the one thread that
// calls run(); only the work of Run commands goes to other threads.
class Loop {
 public:
  // `typed`: input read before the loop (while the background was asked).
  Loop(const Program& p, std::shared_ptr<Mailbox> mb, std::string typed)
      : program_(p), mailbox_(std::move(mb)), typed_(std::move(typed)) {}

  Status run() {
    dispatch(program_.init ? program_.init() : Cmd{});
    WindowSizeMsg size = windowSize();
    screen_.resize(size.width, size.height);
    deliver(size);
    if (!typed_.empty()) {
      std::vector<std::string> keys;
      decoder_.feed(typed_, keys);
      if (decoder_.waiting()) escapeDue_ = SteadyClock::now() + kEscapeWait;
      for (std::string& k : keys) deliver(KeyMsg{std::move(k)});
    }
    render();
    while (!quit_ && !lost_) {
      QV_TRY(waitAndRead());
      if (lost_) break;
      if (g_resized) {
        // Cleared before the size is read: a resize arriving in between sets it again and is
        // handled on the next turn, where the opposite order would lose it.
        g_resized = 0;
        size = windowSize();
        screen_.resize(size.width, size.height);
        deliver(size);
      }
      if (decoder_.waiting() && escapeDue_ && SteadyClock::now() >= *escapeDue_) {
        std::vector<std::string> keys;
        decoder_.flush(keys);
        escapeDue_.reset();
        for (std::string& k : keys) deliver(KeyMsg{std::move(k)});
      }
      fireTimers();
      for (Msg& m : mailbox_->take()) deliver(m);
      if (quit_) break;
      render();
    }
    return {};
  }

  // The terminal went away (its reads ended or failed, or a write failed).
  bool lost() const { return lost_; }

 private:
  void deliver(const Msg& m) {
    // Once the program has quit, the remaining messages of a batch are dropped.
    if (quit_ || !program_.update) return;
    dispatch(program_.update(m));
  }

  void dispatch(Cmd cmd) {
    switch (cmd.kind) {
      case Cmd::Kind::None: return;
      case Cmd::Kind::Quit: quit_ = true; return;
      case Cmd::Kind::Timer:
        timers_.push_back(Timer{SteadyClock::now() + cmd.delay, std::move(cmd.produce)});
        return;
      case Cmd::Kind::Run: {
        std::shared_ptr<Mailbox> mb = mailbox_;
        // Counted before the thread starts, so a program that ends right away still reports the
        // work as running.
        mb->running++;
        // Holds its own share of the mailbox and nothing of the Loop, which may be gone when the
        // work ends.
        auto job = [mb, work = std::move(cmd.produce)] {
          SignalStack::ensure();
          Msg m = work ? work() : Msg{};
          mb->post(std::move(m));
          mb->running--;
        };
        // With no thread to be had, the work runs here: slower, never lost.
        try {
          // The thread gets a copy, which leaves `job` usable if no thread can be started.
          std::thread(job).detach();
        } catch (const std::system_error&) {
          job();
        }
        return;
      }
    }
  }

  void fireTimers() {
    SteadyClock::time_point now = SteadyClock::now();
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].due <= now) {
        // Taken out before delivery, because the update may add a timer and so move the vector's
        // elements. The index stays, as the next timer slides into this place.
        Timer t = std::move(timers_[i]);
        timers_.erase(timers_.begin() + static_cast<long>(i));
        deliver(t.produce ? t.produce() : Msg{});
      } else {
        ++i;
      }
    }
  }

  Status waitAndRead() {
    int timeout = -1;
    SteadyClock::time_point now = SteadyClock::now();
    auto consider = [&](SteadyClock::time_point due) {
      // The count rounds down, so one is added: 2.7 ms left gives 3, where 2 would wake too early
      // and poll again. Timers over a minute away take several turns.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
      int t = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
      if (timeout < 0 || t < timeout) timeout = t;
    };
    for (const Timer& t : timers_) consider(t.due);
    if (decoder_.waiting() && escapeDue_) consider(*escapeDue_);

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {mailbox_->wakeRead, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) return {};
      return errorf("waiting for input: {}", std::strerror(errno));
    }
    if (fds[1].revents & POLLIN) {
      char buf[256];
      // Reads until the pipe is empty, so many wake bytes cost one turn; the messages themselves
      // wait in the queue.
      while (::read(mailbox_->wakeRead, buf, sizeof buf) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      char buf[4096];
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got == 0) {
        lost_ = true;
        return {};
      }
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return {};
        // A terminal that hung up can fail reads this way, which counts as lost and not as an
        // error.
        if (errno == EIO) {
          lost_ = true;
          return {};
        }
        return errorf("reading input: {}", std::strerror(errno));
      }
      std::vector<std::string> keys;
      decoder_.feed(std::string_view(buf, static_cast<size_t>(got)), keys);
      if (decoder_.waiting()) escapeDue_ = SteadyClock::now() + kEscapeWait;
      else escapeDue_.reset();
      for (std::string& k : keys) deliver(KeyMsg{std::move(k)});
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lost_ = true;
    }
    return {};
  }

  // A screen that cannot be written is a terminal that went away.
  void render() {
    if (!program_.view || !g_active) return;  // not once the terminal was given back
    if (writeAll(STDOUT_FILENO, screen_.draw(program_.view())) != 0) lost_ = true;
  }

  const Program& program_;
  std::shared_ptr<Mailbox> mailbox_;
  std::string typed_;
  Screen screen_;
  InputDecoder decoder_;
  std::optional<SteadyClock::time_point> escapeDue_;
  std::vector<Timer> timers_;
  bool quit_ = false;
  bool lost_ = false;
};

}  // namespace

void restoreTerminalNow() { restoreTerminal(); }

Cmd Run(std::function<Msg()> work) { return Cmd{Cmd::Kind::Run, std::move(work), {}}; }
Cmd Tick(std::chrono::milliseconds delay, std::function<Msg()> produce) {
  return Cmd{Cmd::Kind::Timer, std::move(produce), delay};
}
Cmd Quit() { return Cmd{Cmd::Kind::Quit, {}, {}}; }

Expected<RunResult> runProgram(const Program& program) {
  if (!::isatty(STDIN_FILENO)) return Error("standard input is not a terminal");
  if (!::isatty(STDOUT_FILENO)) return Error("standard output is not a terminal");
  if (g_active) return Error("a terminal program is already running");

  auto mailbox = std::make_shared<Mailbox>();
  int fds[2];
  // The non-blocking mode keeps the signal handler from hanging on a full pipe and lets the
  // draining read end.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errorf("creating pipe: {}", std::strerror(errno));
  mailbox->wakeRead = fds[0];
  mailbox->wakeWrite = fds[1];

  struct termios original{};
  if (::tcgetattr(STDIN_FILENO, &original) != 0) return errorf("reading terminal mode: {}", std::strerror(errno));
  struct termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // With ISIG off, Ctrl+C arrives as byte 0x03 and becomes the key "ctrl+c" instead of a signal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  // A read waits for at least one byte and has no time limit, so a result of 0 means the end of
  // input, as waitAndRead takes it.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_original = original;
  g_resized = 0;
  g_wakeFd = mailbox->wakeWrite;
  Status result;
  {
    SignalStack::ensure();
    SignalGuard signals;
    // Set before the mode changes, so a fatal signal just afterwards still restores the terminal
    // from `g_original`.
    g_active = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      g_active = 0;
      g_wakeFd = -1;
      return errorf("setting terminal mode: {}", std::strerror(errno));
    }
    bool lost = writeAll(STDOUT_FILENO, kEnter) != 0;
    std::string typed;
    if (!lost && program.background)
      program.background(queryBackground(STDIN_FILENO, STDOUT_FILENO, kBackgroundQueryLimit, typed));
    if (!lost) {
      Loop loop(program, mailbox, std::move(typed));
      result = loop.run();
      lost = loop.lost();
    }
    // Restored while the handlers are still installed; `signals` puts the earlier ones back at the
    // end of this block.
    restoreTerminal();
    g_wakeFd = -1;
    // A lost terminal outranks an error from the loop.
    if (lost) return RunResult{mailbox->running.load() > 0, true};
  }
  if (!result) return std::move(result).error();
  // Commands are not waited for; the flag tells the caller that some were still working.
  return RunResult{mailbox->running.load() > 0};
}

}  // namespace term

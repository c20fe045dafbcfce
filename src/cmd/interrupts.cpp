#include "cmd/interrupts.h"

#include "base/teardown.h"
#include "term/program.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <mutex>
#include <thread>

namespace cmd {

namespace {

std::mutex g_mu;
bool g_batch = false;
std::function<void()> g_lastWords;
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_ending{false};  // someone is ending the run

// True for the one caller that may end the run; the process is theirs to end.
bool claimEnd() {
  const bool first = !g_ending.exchange(true);
  g_interrupted = true;  // from here on, every other thread waits for the end
  return first;
}

void writeError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing else can be told
    text.remove_prefix(static_cast<size_t>(n));
  }
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void stop(int sig) {
  if (!claimEnd()) awaitInterruptEnd();
  term::restoreTerminalNow();
  teardown::shutdown();
  bool batch;
  std::function<void()> lastWords;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    batch = g_batch;
    lastWords = g_lastWords;
  }
  if (batch) {
    if (lastWords) lastWords();
    writeError("interrupted\n");
    ::_exit(128 + sig);
  }
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

void watchInterrupts() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set = interruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    stop(sig);
  }).detach();
}

bool interrupted() { return g_interrupted.load(); }

void awaitInterruptEnd() {
  for (;;) ::pause();
}

void endRun(int status, std::string_view message) {
  if (!claimEnd()) awaitInterruptEnd();
  term::restoreTerminalNow();
  teardown::shutdown();
  std::string line = "Error: ";
  line.append(message);
  line += '\n';
  writeError(line);
  ::_exit(status);
}

void endAsSignal(int sig) { stop(sig); }

void interruptsEndBatch(std::function<void()> lastWords) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_batch = true;
  g_lastWords = std::move(lastWords);
}

}  // namespace cmd

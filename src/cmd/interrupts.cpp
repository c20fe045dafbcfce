/*
 * Takes termination signals on a detached thread that sits in sigwait, so the cleanup runs as
 * ordinary code and not inside a signal handler. The signals are blocked before that thread
 * starts, and later threads inherit the mask. Batch settings reach it under a mutex.
 */
#include "cmd/interrupts.h"

#include "base/teardown.h"
#include "term/program.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace cmd {

namespace {

std::mutex g_mu;
bool g_batch = false;
std::function<void()> g_lastWords;
std::atomic<bool> g_interrupted{false};

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The flag is set before shutdown() ends the programs, so a thread that sees its program die can
// already learn why from interrupted().
[[noreturn]] void stop(int sig) {
  g_interrupted = true;
  term::restoreTerminalNow();
  teardown::shutdown();
  bool batch;
  std::function<void()> lastWords;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    batch = g_batch;
    // Copied so that the callback runs without the lock held.
    lastWords = g_lastWords;
  }
  if (batch) {
    if (lastWords) lastWords();
    constexpr char kText[] = "interrupted\n";
    ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)ignored;
    ::_exit(128 + sig);
  }
  ::signal(sig, SIG_DFL);
  // The signal is blocked in this thread too; without unblocking it, raise() would only leave it
  // pending.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

void watchInterrupts() {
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

void interruptsEndBatch(std::function<void()> lastWords) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_batch = true;
  g_lastWords = std::move(lastWords);
}

}  // namespace cmd

// SIGINT, SIGTERM and SIGHUP for the whole program: blocked in every thread
// and taken by one thread of their own, which restores the terminal at
// once, ends the outside programs the run started and removes every
// temporary file (teardown::shutdown), then ends the process. In batch mode
// it first runs the batch's last words (its summary), writes "interrupted"
// on standard error and exits with 128 + the signal's number (130 after
// SIGINT, 143 after SIGTERM); otherwise the process ends by the signal
// itself, as it would without a handler. SIGPIPE is ignored: a reader that
// goes away is a failed write (EPIPE), which ends the run through endRun.
// Whatever ends the run first ends it; whoever comes second waits for the end.
#pragma once

#include <functional>
#include <string_view>

namespace cmd {

// Call once, before any other thread is started.
void watchInterrupts();

// True once an interrupt has been taken: the process is about to end, and
// the thread that asks must not end it first (it waits for the end instead).
bool interrupted();
[[noreturn]] void awaitInterruptEnd();

// From now on an interrupt ends the process the batch way; `lastWords`
// (which may be empty) runs before "interrupted" is written.
void interruptsEndBatch(std::function<void()> lastWords = {});

// Ends the run from any thread as an interrupt does (terminal restored,
// outside programs ended, temporary files removed), then writes "Error: "
// `message` on standard error when it still can and exits with `status`.
// For a standard output that cannot be written. When the run is already
// ending, waits for that end instead.
[[noreturn]] void endRun(int status, std::string_view message);

// Ends the run as the signal `sig` would (a terminal that went away ends it
// as SIGHUP does), from any thread.
[[noreturn]] void endAsSignal(int sig);

}  // namespace cmd

// SIGINT, SIGTERM and SIGHUP for the whole program: blocked in every thread
// and taken by one thread of their own, which restores the terminal at
// once, ends the outside programs the run started and removes every
// temporary file (teardown::shutdown), then ends the process. In batch mode
// it first runs the batch's last words (its summary), writes "interrupted"
// on standard error and exits with 128 + the signal's number (130 after
// SIGINT, 143 after SIGTERM); otherwise the process ends by the signal
// itself, as it would without a handler.
#pragma once

#include <functional>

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

}  // namespace cmd

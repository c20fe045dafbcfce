// Starting outside programs: found on the search path, started directly with
// separate arguments (never through a shell), standard input from /dev/null
// (or a descriptor the caller hands over), standard output and standard
// error captured apart: what a program says about its work never mixes
// with the work itself.
//
// Error texts of a run:
//   "exit status N"                                        the program ended with status N != 0
//   "signal: killed"                                       it was ended by a signal (strsignal, lower case)
//   "exec: \"NAME\": executable file not found in $PATH"   no such program on the search path
//   "exec PATH: Permission denied"                         the system refused to start PATH (strerror text)
//   "took longer than N s"                                 it ran past its time limit and was ended
// so "ffmpeg error: " + error + "\n" + errors reads "ffmpeg error: exit status 1\n...".
// Every program run here (not startDetached's) gets a process group of its
// own, known to teardown while it lives: a signal meant for us does not
// reach it, teardown ends it when we stop early, and members left behind
// when the program itself ends are ended too (SIGTERM, at most 2 s, SIGKILL).
// Nothing is started once teardown has begun.
// Everything here may be called from any thread.
#pragma once

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

// One program to start.
struct Command {
  // A bare name is looked up on the search path; a name containing "/" is used as it is.
  std::string program;
  // The arguments after the program name, each passed as one argument.
  std::vector<std::string> args;
  // The search path (a PATH value) to look the program up in; the process's PATH when absent.
  std::optional<std::string> searchPath;
  // The working directory of the program; the process's own when empty.
  std::string dir;
  // When not negative, the program's standard input is this descriptor of
  // ours (else /dev/null). Not used by runPipe.
  int input = -1;
  // When set, the program gets a pipe as descriptor 3 (for reports such as
  // ffmpeg's "-progress pipe:3"), and this is called, on the caller's thread,
  // with each line written there (without its line feed). Not used by runPipe.
  std::function<void(std::string_view line)> onReportLine;
  // When not zero, the program is ended (its whole group: SIGTERM, at most
  // 2 s, SIGKILL) once it has run this long. Not used by runPipe.
  std::chrono::milliseconds timeLimit{0};
  // When not zero, the program's address space is limited to this many
  // bytes (RLIMIT_AS). Not used by runPipe.
  uint64_t memoryLimit = 0;
};

// The bounds of a program that reads an untrusted input of `inputBytes`:
// 60 seconds plus 10 seconds per MiB begun, and 2 GiB or a quarter of the
// machine's memory, whichever is smaller.
struct Bounds {
  std::chrono::milliseconds time;
  uint64_t memory;
};
Bounds boundsForInput(uint64_t inputBytes);

// The outcome of a finished run.
struct Result {
  // Everything the program wrote to standard output.
  std::string output;
  // What it wrote to standard error (the first 1 MiB; the rest is dropped).
  std::string errors;
  // Absent when the program ran and ended with exit status 0.
  Status status;
  // The program's exit status; -1 when it was not started or was ended by a signal.
  int exitCode = -1;
  // The signal that ended it (SIGXCPU at a processor-time limit ...); 0 when none did.
  int termSignal = 0;
  // False when the program could not be started (not found, not executable).
  bool started = false;
  // The time limit ended it; status then reads "took longer than N s".
  bool timedOut = false;
  // With a memory limit: it failed the way a program fails when an
  // allocation is refused (a signal such as SIGABRT or SIGSEGV, or an
  // out-of-memory message in its output).
  bool outOfMemory = false;

  // What the program said, for an error message: its standard error, then
  // its standard output when that is not empty either.
  std::string messages() const;
};

// The outcome of a pipe of two programs.
struct PipeResult {
  // The first program's standard error and the second's standard output and error.
  std::string output;
  Status first;
  Status second;
  // Absent when both succeeded; else the error of the program that could not
  // be started, or else the first program's failure, or else the second's.
  Status status;
};

// Finds `name` on `searchPath` (the process's PATH when absent): the first
// entry holding a regular file of that name that may be executed. Empty and
// relative entries of the search path are skipped, so a program is never
// picked up from the working directory by accident. A name containing "/"
// is returned unchanged when it names an executable file.
Expected<std::string> lookPath(std::string_view name, const std::optional<std::string>& searchPath = std::nullopt);

// When a failed run's output (or its error: "signal: file size limit
// exceeded") shows that the program could not write its output file, the
// system error behind it: ENOSPC, EDQUOT or EFBIG; else 0.
int outputWriteFailure(std::string_view text);
int outputWriteFailure(const Result& result);

// Runs the command to its end and returns its combined output and status.
Result run(const Command& command);

// Runs `first | second`: the first's standard output feeds the second's
// standard input; both are waited for.
PipeResult runPipe(const Command& first, const Command& second);

// Starts the command without waiting for it (in a session of its own, with
// standard input, output and error on /dev/null). The process is reaped in
// the background when it ends. Fails only when it cannot be started.
Status startDetached(const Command& command);

}  // namespace process

/*
 * Starts outside programs, gathers what they print and ends whatever they leave running. `run`,
 * `runPipe` and `startDetached` all go through `spawn`, which finds the program, wires its streams
 * and, for a new process group, registers it with teardown. `run` then hands over to `collect`,
 * which reads the pipes, enforces the time limit and reaps the leader, while `runPipe` drains one
 * shared capture pipe and waits for both programs. In either case our copies of the write ends
 * must be closed after spawning, or the reads would not see the end of the data, and the group is
 * removed from teardown once its leader is reaped.
 */
#include "process/process.h"

#include "base/fd.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>

extern char** environ;

namespace process {

namespace {

// The regular-file test is needed because folders usually carry the execute bit too. Links are
// followed.
bool isExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

Error notFound(std::string_view name) {
  return kindError(ErrorKind::kMissingProgram, "exec: \"{}\": executable file not found in $PATH", name);
}

using files::Fd;

struct PipeFds {
  Fd read;
  Fd write;
};

// Close-on-exec from the moment of creation, so a program started by another thread at that
// instant cannot inherit an end and hold the pipe open. The copies made with dup2 for the child
// lose the flag.
Status makePipe(PipeFds& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(ErrorKind::kIO, fmt::format("pipe: {}", std::strerror(errno)), errno);
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return {};
}

// Where a started program's standard streams go: a descriptor of ours, or
// /dev/null when negative.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
  int report = -1;  // descriptor 3 of the program when not negative
};

// How a started program stands to our process groups.
enum class Group { Detached, Own, Join };

constexpr std::chrono::seconds kGrace{2};

// A name with a slash is not checked here; a bad one fails at exec. If it is relative it is
// resolved after the child has changed folder, so from `command.dir`.
Expected<std::string> resolve(const Command& command) {
  if (command.program.find('/') != std::string::npos) return command.program;
  return lookPath(command.program, command.searchPath);
}

// fork and exec, for a program that needs a limit posix_spawn cannot set.
// Between fork and exec the child makes system calls only.
Expected<pid_t> forkExec(const std::string& path, char* const* argv, const Command& command, Streams streams) {
  // Tells us how exec went. The write end closes by itself when exec succeeds, so the parent reads
  // end of file; on failure the child writes its errno first.
  PipeFds failure;
  QV_TRY(makePipe(failure));
  const char* dir = command.dir.empty() ? nullptr : command.dir.c_str();
  const rlim_t limit = static_cast<rlim_t>(command.memoryLimit);
  pid_t pid = ::fork();
  if (pid < 0) return Error(ErrorKind::kIO, fmt::format("fork: {}", std::strerror(errno)), errno);
  if (pid == 0) {
    ::setpgid(0, 0);
    // Soft and hard limit are equal, so the program cannot raise its own limit again. Zero leaves
    // the inherited limit alone.
    struct rlimit as{limit, limit};
    if (limit > 0) ::setrlimit(RLIMIT_AS, &as);
    auto attach = [](int from, int to, int flags) {
      int fd = from >= 0 ? from : ::open("/dev/null", flags);
      if (fd >= 0 && fd != to) ::dup2(fd, to);
    };
    attach(streams.in, 0, O_RDONLY);
    attach(streams.out, 1, O_WRONLY);
    attach(streams.err, 2, O_WRONLY);
    if (streams.report >= 0) ::dup2(streams.report, 3);
    // Everything else of ours closes at exec (the failure pipe included).
    ::close_range(streams.report >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A failed chdir skips exec and is reported through the same pipe.
    int err = 0;
    if (dir && ::chdir(dir) != 0) err = errno;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    // exec resets handlers but keeps ignored signals ignored, so an ignored SIGPIPE, for example,
    // would otherwise carry over. The calls for SIGKILL and SIGSTOP fail without effect.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // The signal mask also survives exec, so anything blocked in the calling thread is unblocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (err == 0) {
      ::execve(path.c_str(), argv, environ);
      err = errno;
    }
    ssize_t ignored = ::write(failure.write.get(), &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before we return
  // Has to come before the read: while we hold a write end ourselves, a successful exec would
  // never show as end of file.
  failure.write.reset();
  int err = 0;
  ssize_t n;
  do n = ::read(failure.read.get(), &err, sizeof err); while (n < 0 && errno == EINTR);
  // A whole int means the child never became the program. It is reaped here because the caller
  // gets no pid to wait for.
  if (n == sizeof err) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return errorf("exec {}: {}", path, std::strerror(err));
  }
  return pid;
}

// Starts the program with posix_spawn, or with forkExec when an Own program has a memory limit;
// the limit is not looked at for the other kinds. Returns the pid, which for Own is also the id of
// the new group. For Join, the leader of `joinGroup` must not have been reaped yet, or the group
// may be gone.
Expected<pid_t> spawn(const Command& command, Streams streams, Group group, pid_t joinGroup = 0) {
  Expected<std::string> found = resolve(command);
  if (!found) return std::move(found).error();
  const std::string path = *found;

  // The pointers refer to strings inside `command`, which must stay alive until the program has
  // started. The first argument is the name as given, not the path found; the two extra places are
  // for it and the closing null.
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The same wiring as in forkExec, recorded as actions that the child carries out in the order
  // added.
  auto attach = [&](int from, int to, int flags) {
    if (from >= 0) {
      posix_spawn_file_actions_adddup2(&actions, from, to);
    } else {
      posix_spawn_file_actions_addopen(&actions, to, "/dev/null", flags, 0);
    }
  };
  attach(streams.in, 0, O_RDONLY);
  attach(streams.out, 1, O_WRONLY);
  attach(streams.err, 2, O_WRONLY);
  if (streams.report >= 0) posix_spawn_file_actions_adddup2(&actions, streams.report, 3);
  // Nothing else of ours leaks into the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, streams.report >= 0 ? 4 : 3);
  if (!command.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals of ours would otherwise carry over into the program.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A session of its own takes the program away from our terminal and out of our groups. In the
  // other branch, group 0 means a new group named after the child's pid.
  if (group == Group::Detached) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, group == Group::Join ? joinGroup : 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // What the caller gets when whileRunning does not run `start`.
  Expected<pid_t> result = Error("not started: the program is stopping");
  auto start = [&] {
    if (group == Group::Own && command.memoryLimit > 0) {
      result = forkExec(path, argv.data(), command, streams);
    } else {
      pid_t pid = 0;
      int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
      if (rc != 0) result = errorf("exec {}: {}", path, std::strerror(rc));
      else result = pid;
    }
    // Registered within the same whileRunning call that started it, so no started group leaves
    // that call unregistered.
    if (result && group == Group::Own) teardown::addGroupLocked(*result);
  };
  // A detached program is meant to outlive us, so it bypasses teardown altogether.
  if (group == Group::Detached) start();
  else teardown::whileRunning(start);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Turns a wait status into a status and exit code.
Status statusOf(int status, int* exitCode, int* termSignal = nullptr) {
  if (WIFEXITED(status)) {
    *exitCode = WEXITSTATUS(status);
    if (*exitCode == 0) return {};
    return errorf("exit status {}", *exitCode);
  }
  *exitCode = -1;
  // The name's first letter is lowered, so SIGKILL reads "signal: killed". outputWriteFailure
  // searches for the text that SIGXFSZ yields here, so the two must change together.
  if (WIFSIGNALED(status)) {
    if (termSignal) *termSignal = WTERMSIG(status);
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return errorf("signal: {}", name);
  }
  return errorf("wait status {}", status);
}

// Waits for `pid` and turns its end into a status and exit code.
Status wait(pid_t pid, int* exitCode, int* termSignal = nullptr) {
  int status = 0;
  // Only an interrupted call is repeated. Any other failure, such as a child already reaped
  // elsewhere, becomes an error with exit code -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *exitCode = -1;
      return Error(ErrorKind::kIO, fmt::format("wait: {}", std::strerror(errno)), errno);
    }
  }
  return statusOf(status, exitCode, termSignal);
}

// Reads until every writer has closed its end.
void drain(int fd, std::string& into) {
  // End of data and a read error both end the loop, keeping what was read so far.
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

bool groupAlive(pid_t group) { return teardown::groupAlive(group); }

// Ends whatever is left of a group whose leader has been reaped.
void endLeftovers(pid_t group) {
  // A group lives on as long as any member does, so its id still works after the leader has been
  // reaped.
  teardown::endGroup(group, kGrace, [group] { return groupAlive(group); });
}

// How much error output is kept. What comes after is still read and dropped, so the program does
// not block on a full pipe.
constexpr size_t kMaxErrors = 1 << 20;

// Reads the output, error and report pipes while waiting for `pid`, the
// leader of its own group: ends the group at the time limit, and ends
// members that keep the pipes open after the leader is gone.
void collect(pid_t pid, int outFd, int errFd, int reportFd, const Command& command, Result& result) {
  using Clock = std::chrono::steady_clock;
  const bool limited = command.timeLimit.count() > 0;
  const Clock::time_point due = Clock::now() + command.timeLimit;
  std::string pending;
  // poll skips negative descriptors, so -1 marks a pipe that has ended or was never opened. The
  // descriptors themselves stay owned by the caller.
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {reportFd, POLLIN, 0}};
  char buffer[1 << 14];
  bool exited = false, leftoversEnded = false;
  int waitStatus = 0;
  // Looks at the leader without blocking. ECHILD counts as ended too, since there is no child left
  // to wait for.
  auto reap = [&] {
    if (exited) return;
    pid_t r;
    do r = ::waitpid(pid, &waitStatus, WNOHANG); while (r < 0 && errno == EINTR);
    if (r == pid || (r < 0 && errno == ECHILD)) exited = true;
  };
  while (true) {
    const bool open = fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0;
    // Both are required: a program may close its pipes and keep running, or exit while its
    // children still hold them.
    if (!open && exited) break;
    int timeout = 100;  // the leader is looked at this often
    if (limited && !result.timedOut) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      // Wakes in time for the limit: 5 s left gives 100 ms, 30 ms left gives 30, and a limit
      // already past gives 0.
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 100));
    }
    if (open) {
      int n = ::poll(fds, 3, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; n > 0 && i < 3; ++i) {
        // A hang-up counts as an event as well; the read then returns what is left in the pipe,
        // and 0 at its end.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          fds[i].fd = -1;
          continue;
        }
        if (i == 0) {
          result.output.append(buffer, static_cast<size_t>(got));
          continue;
        }
        if (i == 1) {
          // With 1,048,000 bytes held, 576 are left, so a read of 16,384 adds only its first 576.
          const size_t room = kMaxErrors - std::min(kMaxErrors, result.errors.size());
          result.errors.append(buffer, std::min(room, static_cast<size_t>(got)));
          continue;
        }
        // Lines may be split across reads. "a\nbc" reports "a" and keeps "bc"; a following "d\n"
        // then reports "bcd". The view passed to the callback is good only during the call,
        // because `pending` is trimmed afterwards.
        pending.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
          command.onReportLine(std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
        if (pending.size() > (1 << 16)) pending.clear();  // no line is this long; drop what cannot be one
      }
    } else {
      // With no pipe left there is nothing to poll, so this naps 1 to 5 ms between looks at the
      // leader. The lower bound prevents a busy loop once `timeout` is 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(timeout, 1), 5)));
    }
    reap();
    // Done once. The loop then goes on reading, so what was written before the end is still
    // collected.
    if (exited && open && !leftoversEnded) {
      // Members of the group still hold the pipes after the leader ended.
      leftoversEnded = true;
      endLeftovers(pid);
    }
    if (limited && !result.timedOut && !exited && Clock::now() >= due) {
      result.timedOut = true;
      // The condition reaps the leader as it is polled, and holds until the leader is reaped and
      // the rest of the group is gone.
      teardown::endGroup(pid, kGrace, [&] {
        reap();
        return !exited || groupAlive(pid);
      });
    }
  }
  // Reached only when poll itself failed and broke the loop, hence the blocking wait.
  if (!exited) {
    result.status = wait(pid, &result.exitCode, &result.termSignal);
  } else {
    result.status = statusOf(waitStatus, &result.exitCode, &result.termSignal);
  }
  // Catches members that had closed the pipes and so did not hold up the loop.
  if (groupAlive(pid)) endLeftovers(pid);
  teardown::removeGroup(pid);
  // Replaces the status of the signal that ended the program; `exitCode` and `termSignal` keep
  // their values. Fractions are cut, so a limit of 1500 ms reads "1 s".
  if (result.timedOut) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(command.timeLimit).count();
    result.status = errorf("took longer than {} s", seconds);
    return;
  }
  // An estimate, made only for a failed run under a limit. An allocation refused by the limit
  // tends to show as an abort, a bad memory access or a message, so the signals and the usual
  // wordings are both checked.
  if (command.memoryLimit > 0 && !result.status) {
    const bool bySignal = WIFSIGNALED(waitStatus) &&
                          (WTERMSIG(waitStatus) == SIGABRT || WTERMSIG(waitStatus) == SIGSEGV ||
                           WTERMSIG(waitStatus) == SIGBUS || WTERMSIG(waitStatus) == SIGKILL);
    const std::string messages = result.messages();
    const std::string_view out = messages;
    const bool said = out.find("bad_alloc") != std::string_view::npos || out.find("MemoryError") != std::string_view::npos ||
                      out.find("out of memory") != std::string_view::npos ||
                      out.find("Out of memory") != std::string_view::npos ||
                      out.find(std::strerror(ENOMEM)) != std::string_view::npos;
    result.outOfMemory = bySignal || said;
  }
}

}  // namespace

Expected<std::string> lookPath(std::string_view name, const std::optional<std::string>& searchPath) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    struct stat st{};
    // A file that exists but is not an executable regular file is reported as permission denied.
    int err = ::stat(path.c_str(), &st) != 0 ? errno : EACCES;
    return Error(ErrorKind::kMissingProgram, fmt::format("exec: \"{}\": {}", name, std::strerror(err)));
  }
  if (name.empty()) return notFound(name);
  std::string pathValue;
  // A given search path replaces PATH even when it is empty, and then nothing is found.
  if (searchPath) {
    pathValue = *searchPath;
  } else if (const char* env = std::getenv("PATH")) {
    pathValue = env;
  }
  std::string_view rest = pathValue;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Only absolute folders are searched. "/usr/bin::bin:/opt/x" tries /usr/bin and /opt/x; the
    // empty entry and "bin" would depend on the current folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return notFound(name);
}

// Recognises a full disk, an exceeded quota or a file too large by the system's own wording:
// "a.mp4: No space left on device" gives ENOSPC. 0 means none was found.
int outputWriteFailure(std::string_view text) {
  for (int err : {ENOSPC, EDQUOT, EFBIG}) {
    if (text.find(std::strerror(err)) != std::string_view::npos) return err;
  }
  if (text.find("signal: file size limit exceeded") != std::string_view::npos) return EFBIG;
  return 0;
}

std::string Result::messages() const {
  if (output.empty()) return errors;
  if (errors.empty()) return output;
  // The newline is added only when missing, so the last error line and the first output line stay
  // apart.
  return errors + (errors.ends_with('\n') ? "" : "\n") + output;
}

int outputWriteFailure(const Result& result) {
  // A run that succeeded has no write failure, whatever its messages mention. The status text
  // comes last, for a program killed by the signal before it could print anything.
  if (result.status) return 0;
  if (int err = outputWriteFailure(result.errors)) return err;
  if (int err = outputWriteFailure(result.output)) return err;
  return outputWriteFailure(result.status.error().text());
}

Result run(const Command& command) {
  Result result;
  PipeFds capture, errors;
  Status made = makePipe(capture);
  if (made) made = makePipe(errors);
  if (!made) {
    result.status = std::move(made).error();
    return result;
  }
  // Stays unopened when nobody listens for report lines; spawn and collect take a negative
  // descriptor to mean no report pipe.
  PipeFds report;
  if (command.onReportLine) {
    if (Status made = makePipe(report); !made) {
      result.status = std::move(made).error();
      return result;
    }
  }
  Expected<pid_t> pid = spawn(command, {command.input, capture.write.get(), errors.write.get(), report.write.get()}, Group::Own);
  // The child has its own copies now. Keeping ours would leave the pipes open after the program
  // ends.
  capture.write.reset();
  errors.write.reset();
  report.write.reset();
  if (!pid) {
    result.status = std::move(pid).error();
    return result;
  }
  // Set only past this point, so a caller can tell a program that failed from one that never ran.
  result.started = true;
  collect(*pid, capture.read.get(), errors.read.get(), report.read.get(), command, result);
  return result;
}

Bounds boundsForInput(uint64_t inputBytes) {
  const uint64_t mib = 1 << 20;
  // Rounds up to whole MiB: 2.5 MiB counts as 3 and gets 60 + 30 = 90 s, while an empty input gets
  // 60 s.
  const uint64_t begun = (inputBytes + mib - 1) / mib;
  uint64_t memory = uint64_t(2) << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  // A quarter of physical memory, at most 2 GiB: 4 GiB of RAM gives 1 GiB. If sysconf cannot tell,
  // 2 GiB stands.
  if (pages > 0 && pageSize > 0) memory = std::min(memory, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
  return Bounds{std::chrono::seconds(60 + 10 * begun), memory};
}

PipeResult runPipe(const Command& first, const Command& second) {
  PipeResult result;
  PipeFds link, capture;
  Status made = makePipe(link);
  if (made) made = makePipe(capture);
  if (!made) {
    result.first = result.second = result.status = std::move(made).error();
    return result;
  }
  // The first program's output goes into the link; its errors share the capture pipe with
  // everything the second prints.
  Expected<pid_t> firstPid = spawn(first, {-1, link.write.get(), capture.write.get()}, Group::Own);
  link.write.reset();
  if (!firstPid) {
    result.first = result.status = std::move(firstPid).error();
    result.second = errorf("not started: {} could not be started", first.program);
    return result;
  }
  // Both in the first's group, ended together.
  Expected<pid_t> secondPid = spawn(second, {link.read.get(), capture.write.get(), capture.write.get()}, Group::Join, *firstPid);
  // Once our copies are closed the first program sees a broken pipe if the
  // second never started, and our read ends when both are done writing.
  link.read.reset();
  capture.write.reset();
  // Drained before waiting, because a program blocked on a full pipe would never exit.
  drain(capture.read.get(), result.output);
  int code = 0;
  // The first is reaped only after the second was started, which keeps the group in existence for
  // the second to join.
  result.first = wait(*firstPid, &code);
  if (secondPid) result.second = wait(*secondPid, &code);
  if (groupAlive(*firstPid)) endLeftovers(*firstPid);
  teardown::removeGroup(*firstPid);
  if (!secondPid) {
    // The first then fails only because nobody reads its output.
    result.second = result.status = std::move(secondPid).error();
    return result;
  }
  // When both fail, the overall status is the first's.
  if (!result.first) {
    result.status = result.first;
  } else if (!result.second) {
    result.status = result.second;
  }
  return result;
}

// All three standard streams go to /dev/null. Only a failure to start is reported; how the program
// ends is not.
Status startDetached(const Command& command) {
  Expected<pid_t> pid = spawn(command, {}, Group::Detached);
  if (!pid) return std::move(pid).error();
  pid_t child = *pid;
  // Waits in the background so the ended child does not stay a zombie. The pid is captured by
  // value because this function returns long before.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace process

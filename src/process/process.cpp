#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace process {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

Error notFound(std::string_view name) {
  return errorf("exec: \"{}\": executable file not found in $PATH", name);
}

// Closes a descriptor once, on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct PipeFds {
  Fd read;
  Fd write;
};

Status makePipe(PipeFds& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errorf("pipe: {}", std::strerror(errno));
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

Expected<pid_t> spawn(const Command& command, Streams streams, bool newSession) {
  std::string path;
  if (command.program.find('/') != std::string::npos) {
    path = command.program;
  } else {
    Expected<std::string> found = lookPath(command.program, command.searchPath);
    if (!found) return std::move(found).error();
    path = *found;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return errorf("exec {}: {}", path, std::strerror(rc));
  return pid;
}

// Waits for `pid` and turns its end into a status and exit code.
Status wait(pid_t pid, int* exitCode) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *exitCode = -1;
      return errorf("wait: {}", std::strerror(errno));
    }
  }
  if (WIFEXITED(status)) {
    *exitCode = WEXITSTATUS(status);
    if (*exitCode == 0) return {};
    return errorf("exit status {}", *exitCode);
  }
  *exitCode = -1;
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return errorf("signal: {}", name);
  }
  return errorf("wait status {}", status);
}

// Reads until every writer has closed its end.
void drain(int fd, std::string& into) {
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// Reads the output pipe and the report pipe until both are closed, handing
// each whole line of the report to `onLine`.
void drainWithReports(int outFd, int reportFd, std::string& into,
                      const std::function<void(std::string_view)>& onLine) {
  std::string pending;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {reportFd, POLLIN, 0}};
  char buffer[1 << 14];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      if (i == 0) {
        into.append(buffer, static_cast<size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        onLine(std::string_view(pending).substr(start, nl - start));
      pending.erase(0, start);
      if (pending.size() > (1 << 16)) pending.clear();  // no line is this long; drop what cannot be one
    }
  }
}

}  // namespace

Expected<std::string> lookPath(std::string_view name, const std::optional<std::string>& searchPath) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    struct stat st{};
    int err = ::stat(path.c_str(), &st) != 0 ? errno : EACCES;
    return errorf("exec: \"{}\": {}", name, std::strerror(err));
  }
  if (name.empty()) return notFound(name);
  std::string pathValue;
  if (searchPath) {
    pathValue = *searchPath;
  } else if (const char* env = std::getenv("PATH")) {
    pathValue = env;
  }
  std::string_view rest = pathValue;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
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

int outputWriteFailure(std::string_view text) {
  for (int err : {ENOSPC, EDQUOT, EFBIG}) {
    if (text.find(std::strerror(err)) != std::string_view::npos) return err;
  }
  if (text.find("signal: file size limit exceeded") != std::string_view::npos) return EFBIG;
  return 0;
}

int outputWriteFailure(const Result& result) {
  if (result.status) return 0;
  if (int err = outputWriteFailure(result.output)) return err;
  return outputWriteFailure(result.status.error().text());
}

Result run(const Command& command) {
  Result result;
  PipeFds capture;
  if (Status made = makePipe(capture); !made) {
    result.status = std::move(made).error();
    return result;
  }
  PipeFds report;
  if (command.onReportLine) {
    if (Status made = makePipe(report); !made) {
      result.status = std::move(made).error();
      return result;
    }
  }
  Expected<pid_t> pid = spawn(command, {-1, capture.write.get(), capture.write.get(), report.write.get()}, false);
  capture.write.reset();
  report.write.reset();
  if (!pid) {
    result.status = std::move(pid).error();
    return result;
  }
  result.started = true;
  if (command.onReportLine) {
    drainWithReports(capture.read.get(), report.read.get(), result.output, command.onReportLine);
  } else {
    drain(capture.read.get(), result.output);
  }
  result.status = wait(*pid, &result.exitCode);
  return result;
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
  Expected<pid_t> firstPid = spawn(first, {-1, link.write.get(), capture.write.get()}, false);
  link.write.reset();
  if (!firstPid) {
    result.first = result.status = std::move(firstPid).error();
    result.second = errorf("not started: {} could not be started", first.program);
    return result;
  }
  Expected<pid_t> secondPid = spawn(second, {link.read.get(), capture.write.get(), capture.write.get()}, false);
  // Once our copies are closed the first program sees a broken pipe if the
  // second never started, and our read ends when both are done writing.
  link.read.reset();
  capture.write.reset();
  drain(capture.read.get(), result.output);
  int code = 0;
  result.first = wait(*firstPid, &code);
  if (secondPid) {
    result.second = wait(*secondPid, &code);
  } else {
    // The first then fails only because nobody reads its output.
    result.second = result.status = std::move(secondPid).error();
    return result;
  }
  if (!result.first) {
    result.status = result.first;
  } else if (!result.second) {
    result.status = result.second;
  }
  return result;
}

Status startDetached(const Command& command) {
  Expected<pid_t> pid = spawn(command, {}, true);
  if (!pid) return std::move(pid).error();
  pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace process

#include "base/teardown.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace teardown {

namespace {

struct Registry {
  // Held shared by every step that creates a temporary or starts a program,
  // so that steps on many threads run side by side; shutdown takes it alone
  // to wait for the steps in flight.
  std::shared_mutex steps;
  std::atomic<bool> stopping{false};
  std::mutex mu;                    // guards the two sets and `done`
  std::condition_variable cleaned;  // shutdown's work is done
  bool done = false;
  std::set<std::string> temporaries;
  std::set<pid_t> groups;
};

Registry& registry() {
  // Never destroyed: threads still at work when the process ends may use it.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

bool groupAlive(pid_t group) {
  if (::kill(-group, 0) != 0 && errno != EPERM) return false;
  // A member that has ended but is not yet reaped still counts for kill();
  // where /proc tells, only members that still run count.
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool alive = false;
  char path[64], stat[512];
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (comm) state ppid pgrp ...": comm may hold anything, so parse after its last ")".
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  ::closedir(proc);
  return alive;
}

bool whileRunning(const std::function<void()>& step) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> lock(r.steps);
  if (r.stopping.load()) return false;
  step();
  return true;
}

void addTemporaryLocked(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.temporaries.insert(path);
}

void addGroupLocked(pid_t group) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.groups.insert(group);
}

bool addTemporary(const std::string& path) {
  return whileRunning([&] { addTemporaryLocked(path); });
}

void removeTemporary(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.temporaries.erase(path);
}

void removeGroup(pid_t group) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.groups.erase(group);
}

bool stopping() { return registry().stopping.load(); }

void endGroup(pid_t group, std::chrono::milliseconds grace, const std::function<bool()>& alive) {
  if (!alive()) return;
  ::kill(-group, SIGTERM);
  const auto due = std::chrono::steady_clock::now() + grace;
  while (alive()) {
    if (std::chrono::steady_clock::now() >= due) {
      ::kill(-group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void shutdown(std::chrono::milliseconds grace) {
  Registry& r = registry();
  std::vector<pid_t> groups;
  std::vector<std::string> temporaries;
  if (r.stopping.exchange(true)) {
    // Another thread does the work: return once it is done, so that
    // nobody ends the process while files are still being removed.
    std::unique_lock<std::mutex> lock(r.mu);
    r.cleaned.wait(lock, [&] { return r.done; });
    return;
  }
  // No step starts from here on; the ones in flight are waited for, so that
  // what they made is in the sets.
  { std::unique_lock<std::shared_mutex> wait(r.steps); }
  {
    std::lock_guard<std::mutex> lock(r.mu);
    groups.assign(r.groups.begin(), r.groups.end());
    temporaries.assign(r.temporaries.begin(), r.temporaries.end());
  }
  // Every group is asked at once, so the grace period is shared, not summed.
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  const auto due = std::chrono::steady_clock::now() + grace;
  for (pid_t g : groups) {
    while (groupAlive(g) && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (groupAlive(g)) ::kill(-g, SIGKILL);
  }
  // SIGKILL takes effect at once, but give the system a moment to end them.
  const auto killed = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (pid_t g : groups) {
    while (groupAlive(g) && std::chrono::steady_clock::now() < killed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const std::string& path : temporaries) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // a file, or a private folder with its contents
  }
  std::lock_guard<std::mutex> lock(r.mu);
  r.done = true;
  r.cleaned.notify_all();
}

}  // namespace teardown

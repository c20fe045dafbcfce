#include "base/teardown.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace teardown {

namespace {

struct Registry {
  std::mutex mu;
  bool stopping = false;
  std::set<std::string> temporaries;
  std::set<pid_t> groups;
};

Registry& registry() {
  // Never destroyed: threads still at work when the process ends may use it.
  static Registry* r = new Registry;
  return *r;
}

bool groupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

}  // namespace

bool whileRunning(const std::function<void()>& step) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.stopping) return false;
  step();
  return true;
}

void addTemporaryLocked(const std::string& path) { registry().temporaries.insert(path); }
void addGroupLocked(pid_t group) { registry().groups.insert(group); }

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

bool stopping() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.stopping;
}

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
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.stopping) return;
    r.stopping = true;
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
  for (const std::string& path : temporaries) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // a file, or a private folder with its contents
  }
}

}  // namespace teardown

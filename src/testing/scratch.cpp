/*
 * Gives tests a temporary folder that lives as long as its object, helpers to write, read and list
 * files, and a way to run the program under test. On destruction the folder's files may first be
 * copied elsewhere, then the tree is removed. A program run sends both output streams to temporary
 * files, which are read back once it has ended, so large output can't block it as a full pipe
 * would.
 */
#include "testing/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to the spawned program, so it sees environment changes the test has made.
extern char** environ;

namespace testing_support {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-test.XXXXXX").string();
  // mkdtemp replaces the X's in `tmpl` itself, so it needs a writable buffer. On failure the path
  // stays empty and the destructor does nothing.
  char* made = ::mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

namespace {

// With QUARVEL_KEEP_FIXTURES set to a folder, every file a test left in its
// scratch folder is copied there first (as PID-N-NAME), for the sweeps that
// run the program over the test suite's inputs (scripts/memory-sweep).
void keepFixtures(const std::string& path) {
  const char* keep = std::getenv("QUARVEL_KEEP_FIXTURES");
  if (keep == nullptr || *keep == 0) return;
  // Shared by all scratch folders of the process, so equal file names don't collide: process 1234
  // keeps two files "a.txt" as "1234-0-a.txt" and "1234-1-a.txt".
  static std::atomic<int> kept{0};
  std::error_code ec;
  std::filesystem::create_directories(keep, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec); !ec && it != std::filesystem::end(it); it.increment(ec)) {
    // Files made to pass a size bound (gigabytes, mostly holes) are left out.
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->file_size(ec) > (uint64_t{64} << 20)) continue;
    const std::string name = fmt::format("{}-{}-{}", ::getpid(), kept++, it->path().filename().string());
    std::filesystem::copy_file(it->path(), std::filesystem::path(keep) / name, ec);
  }
}

}  // namespace

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (path_.empty()) return;
  keepFixtures(path_);
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string ScratchDir::write(std::string_view name, std::string_view content) const {
  std::string p = file(name);
  // Lets `name` contain subfolders, such as "a/b.txt".
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string ScratchDir::read(std::string_view name) const { return readFile(file(name)); }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the list directly. A folder that
  // can't be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file-type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Tells a file that can't be opened from an empty one, which gives "".
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int runQuarvel(const std::vector<std::string>& args, const std::string& cwd, std::string* out, std::string* err,
               const std::string& stdinPath) {
  std::string outPath = std::filesystem::temp_directory_path() / ("quarvel-out." + std::to_string(::getpid()) + "." + std::to_string(std::rand()));
  std::string errPath = outPath + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so a relative `stdinPath` is opened from the caller's
  // folder before the child moves to `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv{QUARVEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  // The argument array must end with a null pointer; the others point into `argv`, which must stay
  // unchanged until the spawn.
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, QUARVEL_BINARY, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = readFile(outPath);
  if (err) *err = readFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  // A death by signal is reported as a shell does: signal 9 gives 137. -1 is left for a failed
  // spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support

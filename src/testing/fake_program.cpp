/*
 * Creates shell scripts that tests run in place of real programs, and observes the processes they
 * start through signals, /proc and pid files.
 */
#include "testing/fake_program.h"

#include "testing/scratch.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace testing_support {

std::string writeScript(const std::string& dir, std::string_view name, std::string_view body) {
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + std::string(name);
  {
    // The inner block closes the stream before the path is returned; Linux refuses to execute a
    // file still open for writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string recordArgs(const std::string& logPath, std::string_view then) {
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + logPath + "'\n" + std::string(then);
}

bool processEnded(int pid) {
  for (int i = 0; i < 100; ++i) {
    // Signal 0 delivers nothing and only tests whether the process exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold ")", so the last one is sought; the state letter
    // follows one space later, and Z marks an unreaped process.
    size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int pidIn(const std::string& path) {
  std::string text = readFile(path);
  return text.empty() || text == "<missing>" ? 0 : std::atoi(text.c_str());
}

}  // namespace testing_support

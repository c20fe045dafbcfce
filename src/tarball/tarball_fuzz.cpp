// Damaged and hostile gzip-compressed tar archives: read or refused, never a crash.
#include "tarball/tarball.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tarball_fuzz." + std::to_string(::getpid());
  }();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  bool whole = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (!whole) return 0;
  size_t copied = 0;
  Expected<bool> found = tarball::copyFirst(
      path, [](const tarball::Entry& e) { return e.kind == tarball::EntryKind::file; },
      [&](std::string_view chunk) -> Status {
        copied += chunk.size();
        // Past this the input is a bomb, not a test case worth following.
        if (copied > (64u << 20)) return Error("too large");
        return {};
      });
  (void)found;
  ::unlink(path.c_str());
  return 0;
}

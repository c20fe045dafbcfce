/*
 * Loops over positioned system calls until a whole buffer has moved, without using the
 * descriptor's own file position.
 */
#include "base/positioned_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace files {

namespace {
constexpr size_t kMostAtOnce = size_t{1} << 30;
}  // namespace

bool writeAt(int fd, const void* data, size_t size, off_t at) {
  const char* p = static_cast<const char*>(data);
  // A size of zero makes no call and succeeds.
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, std::min(size, kMostAtOnce), at);
    // Must come before the n <= 0 test, or an interrupted call would count as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n), at += n;
  }
  return true;
}

bool readAt(int fd, void* data, size_t size, off_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, std::min(size, kMostAtOnce), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= size_t(n), at += n;
  }
  return true;
}

}  // namespace files

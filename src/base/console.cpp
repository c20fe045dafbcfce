/*
 * Writes text to a stdio stream and flushes it at once, turning the first errno met into an Error
 * that names the stream by its descriptor number.
 */
#include "base/console.h"

#include <cerrno>
#include <cstring>

namespace console {

namespace {

std::string_view streamName(std::FILE* stream) {
  switch (stream ? ::fileno(stream) : -1) {
    case 1: return "standard output";
    case 2: return "standard error";
    default: return {};
  }
}

Error failure(std::FILE* stream, int err) {
  const std::string_view name = streamName(stream);
  const char* reason = std::strerror(err != 0 ? err : EIO);
  if (name.empty()) return Error(fmt::format("writing: {}", reason));
  return Error(fmt::format("writing {}: {}", name, reason));
}

}  // namespace

Status write(std::FILE* stream, std::string_view text) {
  if (!stream) return failure(stream, EBADF);
  // An error flag left by an earlier write would make the ferror check below fail this one.
  std::clearerr(stream);
  errno = 0;
  const size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), stream);
  int err = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
  // fwrite may only fill the buffer, so a full disk can first show here; an earlier error wins.
  if (std::fflush(stream) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err == 0 && std::ferror(stream)) err = errno != 0 ? errno : EIO;
  if (err != 0) {
    std::clearerr(stream);
    return failure(stream, err);
  }
  return {};
}

}  // namespace console

#include "base/output_file.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace files {

namespace {

constexpr size_t kNameMax = 255;

// ".photo-0123456789ab.png" for "photo.png": hidden, unique, same extension.
std::string temporaryName(std::string_view finalName, uint64_t random) {
  std::string_view ext = paths::literalExtension(finalName);
  std::string_view stem = finalName.substr(0, finalName.size() - ext.size());
  const std::string tag = fmt::format("-{:012x}", random & 0xffffffffffffull);
  if (1 + tag.size() + ext.size() > kNameMax) ext = {};
  const size_t room = kNameMax - 1 - tag.size() - ext.size();
  if (stem.size() > room) stem = stem.substr(0, room);
  return fmt::format(".{}{}{}", stem, tag, ext);
}

}  // namespace

int growthErrorOf(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  ssize_t n;
  do n = ::pwrite(fd, "", 1, st.st_size); while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (::ftruncate(fd, st.st_size) != 0) return errno;
  return 0;
}

int growthError(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return errno;
  return growthErrorOf(fd.get());
}

Error writeError(int err) { return Error(ErrorKind::kIO, fmt::format("writing output: {}", std::strerror(err)), err); }

Expected<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return systemError("open", path, EISDIR);
  const std::string dir = paths::dirPath(path);
  const std::string name = paths::baseName(path);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = paths::joinPath(dir, temporaryName(name, rng()));
    int fd = -1, err = 0;
    const bool running = teardown::whileRunning([&] {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) teardown::addTemporaryLocked(temp);
      else err = errno;
    });
    if (!running) return systemError("open", path, EINTR);
    if (fd >= 0) return OutputFile(path, std::move(temp), Fd(fd));
    if (err != EEXIST) return systemError("open", path, err);
  }
  return systemError("open", path, EEXIST);
}

namespace {
thread_local uint64_t outputLimit = kDefaultOutputLimit;
}  // namespace

LimitOutputs::LimitOutputs(uint64_t bytes) : before_(outputLimit) { outputLimit = bytes; }

LimitOutputs::~LimitOutputs() { outputLimit = before_; }

OutputFile::OutputFile(std::string path, std::string temp, Fd fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(std::move(fd)), limit_(outputLimit) {
  struct statvfs vfs{};
  if (::fstatvfs(fd_.get(), &vfs) == 0 && vfs.f_frsize > 0) {
    const uint64_t blocks = vfs.f_bavail;
    const uint64_t free = blocks > UINT64_MAX / vfs.f_frsize ? UINT64_MAX : blocks * vfs.f_frsize;
    if (free < limit_) {
      limit_ = free;
      limitIsSpace_ = true;
    }
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)),
      written_(other.written_), limit_(other.limit_), limitIsSpace_(other.limitIsSpace_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
    written_ = other.written_;
    limit_ = other.limit_;
    limitIsSpace_ = other.limitIsSpace_;
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

Status OutputFile::write(std::string_view data) {
  if (!fd_) return writeError(EBADF);
  if (data.size() > limit_ - std::min(written_, limit_)) {
    if (limitIsSpace_) return writeError(ENOSPC);
    return kindError(ErrorKind::kTooLarge, "too large: the output would pass {} bytes, the most one output may hold", limit_);
  }
  written_ += data.size();
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return writeError(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status OutputFile::closeDescriptor() {
  if (int err = fd_.close(); err != 0) return writeError(err);
  return {};
}

namespace {
thread_local bool keepExisting = false;

// rename, or with keepExisting a rename that never replaces a file (a hard
// link and an unlink where the file system cannot rename so).
int moveOnto(const char* from, const char* to) {
  if (!keepExisting) return ::rename(from, to) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}
}  // namespace

KeepExistingOutputs::KeepExistingOutputs() : before_(keepExisting) { keepExisting = true; }

KeepExistingOutputs::~KeepExistingOutputs() { keepExisting = before_; }

Status OutputFile::commit() {
  if (temp_.empty()) return writeError(EBADF);
  if (Status closed = closeDescriptor(); !closed) {
    discard();
    return closed;
  }
  int err = 0;
  const bool running = teardown::whileRunning([&] {
    err = moveOnto(temp_.c_str(), path_.c_str());
  });
  if (!running) err = EINTR;
  if (err != 0) {
    discard();
    return Error(ErrorKind::kIO, fmt::format("writing output: {}: {}", path_, std::strerror(err)), err);
  }
  teardown::removeTemporary(temp_);
  temp_.clear();
  return {};
}

void OutputFile::discard() {
  fd_.reset();
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  teardown::removeTemporary(temp_);
  temp_.clear();
}

}  // namespace files

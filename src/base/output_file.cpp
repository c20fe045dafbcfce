#include "base/output_file.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Status mayReplace(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};  // nothing there: the folder decides
  const uid_t me = ::geteuid();
  if (me != 0 && st.st_uid != me) return systemError("open", path, EACCES);
  if (S_ISLNK(st.st_mode)) return {};  // replaced, never written through
  const bool writable = me == 0 ? (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
                                : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  if (!writable) return systemError("open", path, EACCES);
  return {};
}

Expected<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return systemError("open", path, EISDIR);
  QV_TRY(mayReplace(path));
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

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

Status OutputFile::write(std::string_view data) {
  if (!fd_) return writeError(EBADF);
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
  // What stood there may have changed since create() looked.
  if (Status allowed = keepExisting ? Status{} : mayReplace(path_); !allowed) {
    discard();
    return allowed;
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

#include "base/output_file.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace files {

namespace {

constexpr size_t kNameMax = 255;

// ".photo-0123456789ab.png" for "photo.png": hidden, unique, same extension.
std::string temporaryName(std::string_view finalName, uint64_t random) {
  std::string_view ext = paths::literalExtension(finalName);
  std::string_view stem = finalName.substr(0, finalName.size() - ext.size());
  const std::string tag = fmt::format("-{:012x}", random & 0xffffffffffffull);
  // The tag takes 13 bytes, so an extension over 241 bytes is dropped; otherwise the subtraction
  // for room would wrap around. With ".png" the stem keeps at most 255 - 1 - 13 - 4 = 237 bytes.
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
  // The byte written is the empty literal's terminating NUL; pwrite leaves the file offset alone,
  // so a writer sharing the descriptor continues where it was.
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

namespace {

// Unnamed files are given their names through /proc/self/fd; without it
// every output is written under a hidden name.
bool unnamedFilesWork() {
  static const bool work = ::access("/proc/self/fd", X_OK) == 0;
  return work;
}

// Set once linking an unnamed file through /proc failed for another reason
// than the name: from then on outputs are made named.
std::atomic<bool> linksFail{false};
std::atomic<bool> linksForcedToFail{false};  // UnnamedLinksFail

// linkat of an unnamed file's descriptor onto `to`; the errno, or 0.
int linkUnnamed(int fd, const std::string& to) {
  if (linksForcedToFail.load()) return ENOENT;
  return ::linkat(AT_FDCWD, fmt::format("/proc/self/fd/{}", fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

std::mt19937_64& randomNames() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

Expected<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return systemError("open", path, EISDIR);
  QV_TRY(mayReplace(path));
  const std::string dir = paths::dirPath(path);
  if (unnamedFilesWork() && !linksFail.load()) {
    int fd = -1;
    if (!teardown::whileRunning([&] { fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode); }))
      return systemError("open", path, EINTR);
    if (fd >= 0) return OutputFile(path, {}, Fd(fd), true);
    // A file system without unnamed files, or a folder that refuses new
    // files: the hidden name, which reports a refusal in its own words.
  }
  const std::string name = paths::baseName(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = paths::joinPath(dir, temporaryName(name, randomNames()()));
    int fd = -1, err = 0;
    const bool running = teardown::whileRunning([&] {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) teardown::addTemporaryLocked(temp);
      else err = errno;
    });
    if (!running) return systemError("open", path, EINTR);
    if (fd >= 0) return OutputFile(path, std::move(temp), Fd(fd), false);
    if (err != EEXIST) return systemError("open", path, err);
  }
  return systemError("open", path, EEXIST);
}

namespace {
thread_local uint64_t outputLimit = kDefaultOutputLimit;
}  // namespace

LimitOutputs::LimitOutputs(uint64_t bytes) : before_(outputLimit) { outputLimit = bytes; }

LimitOutputs::~LimitOutputs() { outputLimit = before_; }

OutputFile::OutputFile(std::string path, std::string temp, Fd fd, bool unnamed)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(std::move(fd)), unnamed_(unnamed), limit_(outputLimit) {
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

int OutputFile::nameHidden() {
  const std::string dir = paths::dirPath(path_), name = paths::baseName(path_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = paths::joinPath(dir, temporaryName(name, randomNames()()));
    int err = 0;
    const bool running = teardown::whileRunning([&] {
      err = linkUnnamed(fd_.get(), temp);
      if (err == 0) teardown::addTemporaryLocked(temp);
    });
    if (!running) return EINTR;
    if (err == 0) {
      temp_ = std::move(temp);
      unnamed_ = false;
      return 0;
    }
    if (err != EEXIST) {
      // Linking does not work here (or the folder refuses): a copy under a
      // hidden name, whose own failure, if any, is the one to report.
      linksFail = true;
      return nameByCopy();
    }
  }
  return EEXIST;
}

int OutputFile::nameByCopy() {
  struct stat st{};
  if (::fstat(fd_.get(), &st) != 0) return errno;
  const std::string dir = paths::dirPath(path_), name = paths::baseName(path_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = paths::joinPath(dir, temporaryName(name, randomNames()()));
    int fd = -1, err = 0;
    const bool running = teardown::whileRunning([&] {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
      if (fd >= 0) teardown::addTemporaryLocked(temp);
      else err = errno;
    });
    if (!running) return EINTR;
    if (err == EEXIST) continue;
    if (err != 0) return err;
    Fd copy(fd);
    std::vector<char> buffer(size_t{1} << 20);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      for (ssize_t done = 0; done < n && err == 0;) {
        const ssize_t w = ::write(copy.get(), buffer.data() + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) err = errno;
        else done += w;
      }
      if (err != 0) break;
      at += n;
    }
    if (err != 0) {
      copy.reset();
      ::unlink(temp.c_str());
      teardown::removeTemporary(temp);
      return err;
    }
    fd_ = std::move(copy);
    temp_ = std::move(temp);
    unnamed_ = false;
    return 0;
  }
  return EEXIST;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)),
      unnamed_(std::exchange(other.unnamed_, false)), pending_(std::exchange(other.pending_, false)),
      written_(other.written_), limit_(other.limit_), limitIsSpace_(other.limitIsSpace_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::move(other.fd_);
    unnamed_ = std::exchange(other.unnamed_, false);
    pending_ = std::exchange(other.pending_, false);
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
  if (pending_ && unnamed_) {
    // Closed, an unnamed file would be gone: it takes a hidden name first.
    if (int err = nameHidden(); err != 0) {
      discard();
      return writeError(err);
    }
  }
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
  // EEXIST returns here; only an unsupported flag or call falls through to link(), which also
  // fails when the name is taken.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}
}  // namespace

UnnamedLinksFail::UnnamedLinksFail() : before_(linksForcedToFail.exchange(true)) {}

UnnamedLinksFail::~UnnamedLinksFail() {
  linksForcedToFail = before_;
  if (!before_) linksFail = false;
}

// Saves the earlier flag so that nested guards restore it in turn.
KeepExistingOutputs::KeepExistingOutputs() : before_(keepExisting) { keepExisting = true; }

KeepExistingOutputs::~KeepExistingOutputs() { keepExisting = before_; }

Status OutputFile::commit() {
  if (!pending_) return writeError(EBADF);
  if (unnamed_) {
    // The unnamed file is linked straight onto its name when nothing stands
    // there (and then closed: on a failed close the name goes again).
    // Something there is replaced as a named file replaces it: under a
    // hidden name first, then renamed onto it; with keepExisting it stays.
    int err = 0;
    const bool running = teardown::whileRunning([&] { err = linkUnnamed(fd_.get(), path_); });
    if (!running) err = EINTR;
    if (err == 0) {
      pending_ = false;
      unnamed_ = false;
      if (int closeErr = fd_.close(); closeErr != 0) {
        ::unlink(path_.c_str());
        return writeError(closeErr);
      }
      return {};
    }
    // Anything but a name that is there (or a stop) is tried again the
    // named way, which links or copies the file and then reports in its own words.
    if ((err == EEXIST && !keepExisting) || (err != 0 && err != EEXIST && err != EINTR)) err = nameHidden();
    if (err != 0) {
      discard();
      return Error(ErrorKind::kIO, fmt::format("writing output: {}: {}", path_, std::strerror(err)), err);
    }
  }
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
  pending_ = false;
  return {};
}

void OutputFile::discard() {
  fd_.reset();
  pending_ = false;
  unnamed_ = false;
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  teardown::removeTemporary(temp_);
  temp_.clear();
}

Status commitAll(std::span<OutputFile> files) {
  struct Done {
    std::string path, kept;  // kept: the hidden link to what stood there, or empty
  };
  std::vector<Done> done;
  auto takeBack = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->kept.empty()) ::unlink(it->path.c_str());
      else ::rename(it->kept.c_str(), it->path.c_str());
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    OutputFile& file = files[i];
    std::string kept;
    struct stat st{};
    if (::lstat(file.path().c_str(), &st) == 0) {
      kept = paths::joinPath(paths::dirPath(file.path()), temporaryName(paths::baseName(file.path()), randomNames()()));
      if (::link(file.path().c_str(), kept.c_str()) != 0) {
        const int err = errno;
        takeBack();
        for (size_t j = i; j < files.size(); ++j) files[j].discard();
        return systemError("link", file.path(), err);
      }
    }
    if (Status committed = file.commit(); !committed) {
      if (!kept.empty()) ::unlink(kept.c_str());
      takeBack();
      for (size_t j = i + 1; j < files.size(); ++j) files[j].discard();
      return committed;
    }
    done.push_back({file.path(), std::move(kept)});
  }
  for (const Done& d : done)
    if (!d.kept.empty()) ::unlink(d.kept.c_str());
  return {};
}

}  // namespace files

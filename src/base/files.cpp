#include "base/files.h"

#include "base/parallel.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace files {

Error systemError(std::string_view op, std::string_view path, int err) {
  return Error(ErrorKind::kIO, fmt::format("{} {}: {}", op, path, std::strerror(err)), err);
}

PathKind pathKind(const std::string& path, int64_t* size, int* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return PathKind::kMissing;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  if (!S_ISREG(st.st_mode)) return PathKind::kOther;
  if (size) *size = static_cast<int64_t>(st.st_size);
  return PathKind::kRegular;
}

namespace {

// Large files are read by several threads at once, each its own stretch
// with pread: one thread alone spends most of the time faulting in the
// buffer's pages, not copying.
constexpr size_t kParallelReadFrom = size_t{32} << 20;
constexpr size_t kParallelReadStretch = size_t{8} << 20;

// Reads the first `size` bytes of `fd` into `p` on several threads and leaves
// the file offset after them; 0 (offset back at the start) when any stretch
// came short or failed, for the caller to read again in order and meet the
// same end or error there. Sets `err` when the offset cannot be set.
size_t readInParallel(int fd, char* p, size_t size, int& err) {
  const size_t stretches = (size + kParallelReadStretch - 1) / kParallelReadStretch;
  std::atomic<bool> whole{true};
  parallel::forEach(stretches, parallel::availableWorkers(), [&](size_t i) {
    const size_t begin = i * kParallelReadStretch, end = std::min(size, begin + kParallelReadStretch);
    for (size_t at = begin; at < end && whole.load(std::memory_order_relaxed);) {
      ssize_t n = ::pread(fd, p + at, end - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = false;
        break;
      }
      at += static_cast<size_t>(n);
    }
  });
  const off_t next = whole ? static_cast<off_t>(size) : 0;
  if (::lseek(fd, next, SEEK_SET) != next) {
    err = errno;
    return 0;
  }
  return whole ? size : 0;
}

}  // namespace

Expected<std::string> readWholeFile(const std::string& path, size_t spare) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return systemError("read", path, EISDIR);
  }
  // One byte more than the file holds, so that the read which finds the end
  // has room; pipes and growing files double the buffer as they go. The
  // buffer is read into as it comes, never filled with zeros first.
  const size_t expected = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data;
  size_t size = 0, want = expected > 0 ? expected + 1 : size_t{1} << 16;
  int err = 0;
  for (bool atEnd = false; !atEnd && err == 0; want *= 2) {
    data.resize_and_overwrite(want + spare, [&](char* p, size_t) {
      if (size == 0 && expected >= kParallelReadFrom) size = readInParallel(fd, p, expected, err);
      if (err != 0) return size;
      while (size < want) {
        ssize_t n = ::read(fd, p + size, want - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { err = errno; break; }
        if (n == 0) { atEnd = true; break; }
        size += static_cast<size_t>(n);
      }
      return size;
    });
  }
  ::close(fd);
  if (err != 0) return systemError("read", path, err);
  return data;
}

Status writeAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status writeWholeFile(const std::string& path, std::string_view data) {
  Expected<OutputFile> file = OutputFile::create(path, 0644);
  if (!file) return std::move(file).error();
  QV_TRY(file->write(data));
  return file->commit();
}

Expected<StreamWriter> StreamWriter::create(const std::string& path, size_t bufferSize) {
  Expected<OutputFile> file = OutputFile::create(path, 0666);
  if (!file) return std::move(file).error();
  return StreamWriter(path, std::move(*file), bufferSize);
}

StreamWriter::StreamWriter(std::string path, OutputFile file, size_t bufferSize)
    : path_(std::move(path)), file_(std::move(file)), capacity_(bufferSize ? bufferSize : 1) {
  buffer_.reserve(capacity_);
}

StreamWriter::StreamWriter(StreamWriter&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, std::nullopt)),
      buffer_(std::move(other.buffer_)), capacity_(other.capacity_) {}

StreamWriter& StreamWriter::operator=(StreamWriter&& other) noexcept {
  if (this != &other) {
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, std::nullopt);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
  }
  return *this;
}

StreamWriter::~StreamWriter() = default;

Status StreamWriter::flush() {
  if (buffer_.empty()) return {};
  Status s = file_->write(buffer_);
  buffer_.clear();
  if (!s) file_.reset();  // given up: the temporary file goes
  return s;
}

Status StreamWriter::write(std::string_view data) {
  if (!file_) return writeError(EBADF);
  if (buffer_.size() + data.size() <= capacity_) {
    buffer_.append(data);
    return {};
  }
  // Fill the buffer to its exact size before each write, as a fixed-size
  // buffered writer does.
  while (!data.empty()) {
    size_t room = capacity_ - buffer_.size();
    size_t take = std::min(room, data.size());
    buffer_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (buffer_.size() == capacity_) QV_TRY(flush());
  }
  return {};
}

Status StreamWriter::close() {
  if (!file_) return writeError(EBADF);
  QV_TRY(flush());
  Status committed = file_->commit();
  file_.reset();
  return committed;
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

Expected<TempFile> TempFile::create(std::string_view dir, std::string_view prefix, std::string_view suffix) {
  std::string base = dir.empty() ? tempDir() : std::string(dir);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}/{}{:016x}{}", base, prefix, rng(), suffix);
    int fd = -1, err = 0;
    const bool running = teardown::whileRunning([&] {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) teardown::addTemporaryLocked(path);
      else err = errno;
    });
    if (!running) return systemError("open", path, EINTR);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (err != EEXIST) return systemError("open", path, err);
  }
  return systemError("open", base, EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(std::exchange(other.keep_, true)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    this->~TempFile();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    keep_ = std::exchange(other.keep_, true);
  }
  return *this;
}

void TempFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::keep() {
  keep_ = true;
  if (!path_.empty()) teardown::removeTemporary(path_);
}

TempFile::~TempFile() {
  close();
  if (path_.empty()) return;
  if (!keep_) ::unlink(path_.c_str());
  teardown::removeTemporary(path_);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError("mkdir", path, ENOTDIR);
  }
  // Create the parents first, from the outermost down.
  size_t slash = path.find_last_of('/');
  while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
  if (slash != std::string::npos && slash > 0) QV_TRY(makeDirs(path.substr(0, slash), mode));
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", path, errno);
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
  return {};
}

}  // namespace files

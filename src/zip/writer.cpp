#include "zip/writer.h"

#include "base/files.h"
#include "base/output_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

// See archive.cpp: libzip's declarations live in a namespace of their own.
namespace libzip {
#include <zip.h>
}  // namespace libzip

namespace zip {

namespace {

// The archive's bytes go to the descriptor of our own hidden output file
// and nowhere else: libzip is handed this source instead of a path, so it
// makes no temporary file of its own beside the output (which teardown
// would not know of). Commit and rollback are ours: the output file is
// renamed into place or removed by files::OutputFile.
struct DescriptorTarget {
  int fd = -1;
  uint64_t readAt = 0;   // where the next read starts
  uint64_t writeAt = 0;  // where the next write goes
  uint64_t end = 0;      // the size written so far
  int writeErrno = 0;    // the system's reason a write failed, else 0
  libzip::zip_error_t error;

  explicit DescriptorTarget(int descriptor) : fd(descriptor) { libzip::zip_error_init(&error); }
  ~DescriptorTarget() { libzip::zip_error_fini(&error); }

  int64_t fail(int code, int err) {
    libzip::zip_error_set(&error, code, err);
    return -1;
  }

  int64_t write(const void* data, uint64_t len) {
    const char* from = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(fd, from + done, static_cast<size_t>(len - done), static_cast<off_t>(writeAt + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeErrno = n < 0 ? errno : EIO;
        return fail(ZIP_ER_WRITE, writeErrno);
      }
      done += static_cast<uint64_t>(n);
    }
    writeAt += len;
    end = std::max(end, writeAt);
    return static_cast<int64_t>(len);
  }

  int64_t truncate() {
    if (::ftruncate(fd, 0) != 0) return fail(ZIP_ER_WRITE, errno);
    readAt = writeAt = end = 0;
    return 0;
  }

  static int64_t callback(void* self, void* data, uint64_t len, libzip::zip_source_cmd_t cmd) {
    auto& t = *static_cast<DescriptorTarget*>(self);
    using namespace libzip;
    switch (cmd) {
      case ZIP_SOURCE_OPEN: t.readAt = 0; return 0;
      case ZIP_SOURCE_READ: {
        ssize_t n;
        do n = ::pread(t.fd, data, static_cast<size_t>(len), static_cast<off_t>(t.readAt)); while (n < 0 && errno == EINTR);
        if (n < 0) return t.fail(ZIP_ER_READ, errno);
        t.readAt += static_cast<uint64_t>(n);
        return n;
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t.error);
        if (!st) return -1;
        struct stat info{};
        if (::fstat(t.fd, &info) != 0) return t.fail(ZIP_ER_READ, errno);
        zip_stat_init(st);
        st->size = static_cast<uint64_t>(info.st_size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&t.error, data, len);
      case ZIP_SOURCE_FREE: return 0;  // the descriptor belongs to the output file
      case ZIP_SOURCE_SEEK: {
        struct stat info{};
        if (::fstat(t.fd, &info) != 0) return t.fail(ZIP_ER_SEEK, errno);
        const int64_t at = zip_source_seek_compute_offset(t.readAt, static_cast<uint64_t>(info.st_size), data, len, &t.error);
        if (at < 0) return -1;
        t.readAt = static_cast<uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<int64_t>(t.readAt);
      case ZIP_SOURCE_BEGIN_WRITE: return t.truncate();
      case ZIP_SOURCE_WRITE: return t.write(data, len);
      case ZIP_SOURCE_SEEK_WRITE: {
        const int64_t at = zip_source_seek_compute_offset(t.writeAt, t.end, data, len, &t.error);
        if (at < 0) return -1;
        t.writeAt = static_cast<uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: return static_cast<int64_t>(t.writeAt);
      case ZIP_SOURCE_COMMIT_WRITE: return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE: return t.truncate();
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                              ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
      default: return t.fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }
};

}  // namespace

struct Writer::State {
  std::string path;
  files::OutputFile temp;  // libzip writes it through `target`
  std::unique_ptr<DescriptorTarget> target;
  libzip::zip_t* handle = nullptr;
  std::deque<std::string> contents;  // kept alive until libzip reads them at close
  std::set<std::string, std::less<>> names;
  bool closed = false;

  State(std::string p, files::OutputFile t) : path(std::move(p)), temp(std::move(t)) {}
  ~State() {
    if (handle) libzip::zip_discard(handle);
  }
};

namespace {

// Entries carry one fixed time, 1980-01-01 00:00 (the first a zip can hold),
// so the same document always gives the same bytes.
time_t entryTime() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// An archive without entries: only the end-of-central-directory record
// (libzip would remove the file instead of writing it).
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

}  // namespace

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&& other) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept = default;
Writer::~Writer() = default;

Expected<Writer> Writer::create(const std::string& path) {
  auto temp = files::OutputFile::create(path, 0644);
  if (!temp) return std::move(temp).error();
  auto state = std::make_unique<State>(path, std::move(*temp));
  state->target = std::make_unique<DescriptorTarget>(state->temp.fd());
  libzip::zip_error_t error;
  libzip::zip_error_init(&error);
  libzip::zip_source_t* source = libzip::zip_source_function_create(DescriptorTarget::callback, state->target.get(), &error);
  if (source) {
    state->handle = libzip::zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!state->handle) libzip::zip_source_free(source);
  }
  if (!state->handle) {
    Error result = errorf("writing zip {}: {}", path, libzip::zip_error_strerror(&error));
    libzip::zip_error_fini(&error);
    return result;
  }
  libzip::zip_error_fini(&error);
  return Writer(std::move(state));
}

namespace {

Status addSource(libzip::zip_t* handle, std::string_view name, libzip::zip_source_t* source, Method method) {
  const std::string key(name);
  const int64_t index = libzip::zip_file_add(handle, key.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    libzip::zip_source_free(source);
    return errorf("adding zip entry {}: {}", name, libzip::zip_strerror(handle));
  }
  const auto at = static_cast<uint64_t>(index);
  const int32_t how = method == Method::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (libzip::zip_set_file_compression(handle, at, how, 0) != 0 ||
      libzip::zip_file_set_mtime(handle, at, entryTime(), 0) != 0) {
    return errorf("adding zip entry {}: {}", name, libzip::zip_strerror(handle));
  }
  return {};
}

}  // namespace

Status Writer::add(std::string_view name, std::string data, Method method) {
  State& s = *state_;
  if (s.closed) return errorf("adding zip entry {}: the archive is closed", name);
  if (name.empty()) return Error("zip entry without a name");
  if (s.names.count(name)) return errorf("zip entry {} added twice", name);
  s.contents.push_back(std::move(data));
  const std::string& kept = s.contents.back();
  libzip::zip_source_t* source = libzip::zip_source_buffer(s.handle, kept.data(), kept.size(), 0);
  if (!source) return errorf("adding zip entry {}: {}", name, libzip::zip_strerror(s.handle));
  QV_TRY(addSource(s.handle, name, source, method));
  s.names.emplace(name);
  return {};
}

Status Writer::addFile(std::string_view name, const std::string& sourcePath, Method method) {
  State& s = *state_;
  if (s.closed) return errorf("adding zip entry {}: the archive is closed", name);
  if (name.empty()) return Error("zip entry without a name");
  if (s.names.count(name)) return errorf("zip entry {} added twice", name);
  libzip::zip_source_t* source = libzip::zip_source_file(s.handle, sourcePath.c_str(), 0, -1);
  if (!source) return errorf("adding zip entry {}: {}", name, libzip::zip_strerror(s.handle));
  QV_TRY(addSource(s.handle, name, source, method));
  s.names.emplace(name);
  return {};
}

Status Writer::close() {
  State& s = *state_;
  if (s.closed) return errorf("writing zip {}: the archive is closed", s.path);
  s.closed = true;
  if (s.names.empty()) {
    libzip::zip_discard(s.handle);
    s.handle = nullptr;
    QV_TRY(s.temp.write(kEmptyArchive));
  } else {
    if (libzip::zip_close(s.handle) != 0) {
      // A write the system refused reads as every other writer's does.
      if (s.target->writeErrno != 0) return files::writeError(s.target->writeErrno);
      Error error = errorf("writing zip {}: {}", s.path, libzip::zip_strerror(s.handle));
      return error;  // the handle is discarded with the state
    }
    s.handle = nullptr;
  }
  s.contents.clear();
  return s.temp.commit();
}

}  // namespace zip

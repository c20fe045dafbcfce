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

// See archive.cpp: libzip's declarations live in a namespace of their own.
namespace libzip {
#include <zip.h>
}  // namespace libzip

namespace zip {

struct Writer::State {
  std::string path;
  files::OutputFile temp;  // libzip writes it by name and replaces it at close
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
  QV_TRY(temp->closeDescriptor());
  auto state = std::make_unique<State>(path, std::move(*temp));
  int code = 0;
  // libzip builds the archive beside this file and renames it over it at
  // close, keeping its permission bits.
  state->handle = libzip::zip_open(state->temp.tempPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!state->handle) {
    libzip::zip_error_t error;
    libzip::zip_error_init_with_code(&error, code);
    Error result = errorf("writing zip {}: {}", path, libzip::zip_error_strerror(&error));
    libzip::zip_error_fini(&error);
    return result;
  }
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
    std::FILE* f = std::fopen(s.temp.tempPath().c_str(), "wb");
    const bool written = f && std::fwrite(kEmptyArchive.data(), 1, kEmptyArchive.size(), f) == kEmptyArchive.size();
    if ((f && std::fclose(f) != 0) || !written) return files::writeError(errno);
  } else {
    if (libzip::zip_close(s.handle) != 0) {
      Error error = errorf("writing zip {}: {}", s.path, libzip::zip_strerror(s.handle));
      return error;  // the handle is discarded with the state
    }
    s.handle = nullptr;
  }
  s.contents.clear();
  return s.temp.commit();
}

}  // namespace zip

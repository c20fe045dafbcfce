/*
 * Opens zip archives from a path or from memory and hands out their entries whole or in chunks,
 * over one libzip handle per Archive. Lookups by name turn into an index through find, and both
 * kinds of read end in streamIndex. That checks the directory's figures before opening the entry,
 * then counts the bytes as they inflate. Failures come back as values naming the archive or entry.
 */
#include "zip/archive.h"

#include "base/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

// libzip names its archive type `struct zip`, which would clash with this
// module's namespace; its declarations are kept in a namespace of their own.
// The C headers it relies on are already included above, so only libzip's own
// declarations land in here.
namespace libzip {
#include <zip.h>
}  // namespace libzip

namespace zip {

// Held on the heap so that moving an Archive leaves `data` at the same address, which libzip's
// handle points into. The destructor body discards the handle before the members are destroyed, so
// the bytes outlive it.
struct Archive::State {
  libzip::zip_t* handle = nullptr;
  std::string data;  // the bytes of an archive opened from memory
  ~State() {
    if (handle) libzip::zip_discard(handle);
  }
};

namespace {

constexpr size_t kChunkSize = 1 << 16;

// libzip's error in the form of our other open errors.
Error openError(std::string_view what, libzip::zip_error_t* error) {
  const int code = libzip::zip_error_code_zip(error);
  switch (code) {
    case ZIP_ER_NOZIP: return errorf("open {}: not a zip archive", what);
    case ZIP_ER_INCONS: return errorf("open {}: damaged zip archive", what);
    // This code carries no system error of its own, so ENOENT is supplied to get the system's
    // wording.
    case ZIP_ER_NOENT: return files::systemError("open", what, ENOENT);
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      // Without a system error number there is nothing for systemError to describe, and libzip's
      // own text below is used.
      if (libzip::zip_error_code_system(error) != 0) {
        return files::systemError(code == ZIP_ER_OPEN ? "open" : "read", what, libzip::zip_error_code_system(error));
      }
      break;
    default: break;
  }
  return errorf("open {}: {}", what, libzip::zip_error_strerror(error));
}

}  // namespace

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving leaves the source with a null state_, so it may then only be destroyed or assigned to.
Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;
Archive::~Archive() = default;

Expected<Archive> Archive::open(const std::string& path) {
  int code = 0;
  libzip::zip_t* handle = libzip::zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!handle) {
    libzip::zip_error_t error;
    // zip_open reports just a number; this wraps it for openError. For system errors it also takes
    // the current errno, so no call that could change errno may come between.
    libzip::zip_error_init_with_code(&error, code);
    // Built before zip_error_fini, which frees the text zip_error_strerror returns.
    Error result = openError(path, &error);
    libzip::zip_error_fini(&error);
    return result;
  }
  auto state = std::make_unique<State>();
  state->handle = handle;
  return Archive(std::move(state));
}

Expected<Archive> Archive::fromMemory(std::string data) {
  auto state = std::make_unique<State>();
  // Must precede the source's creation: the source refers to the bytes in their final place, and
  // the 0 passed for its free flag leaves their ownership with State.
  state->data = std::move(data);
  libzip::zip_error_t error;
  libzip::zip_error_init(&error);
  libzip::zip_source_t* source =
      libzip::zip_source_buffer_create(state->data.data(), state->data.size(), 0, &error);
  if (source) {
    state->handle = libzip::zip_open_from_source(source, ZIP_RDONLY, &error);
    // A successful open hands the source to the handle, which frees it on discard; after a failed
    // one it is still ours to free.
    if (!state->handle) libzip::zip_source_free(source);
  }
  if (!state->handle) {
    Error result = openError("zip data", &error);
    libzip::zip_error_fini(&error);
    return result;
  }
  libzip::zip_error_fini(&error);
  return Archive(std::move(state));
}

uint64_t Archive::size() const {
  const int64_t n = libzip::zip_get_num_entries(state_->handle, 0);
  // A negative count cast directly would become a huge unsigned number and send the loops far past
  // the end.
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  const uint64_t n = size();
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const char* name = libzip::zip_get_name(state_->handle, i, ZIP_FL_ENC_RAW);
    // An unreadable name still takes a slot, so positions in the result stay equal to entry
    // indices.
    out.emplace_back(name ? name : "");
  }
  return out;
}

std::optional<uint64_t> Archive::find(std::string_view name) const {
  // Walked by hand: libzip's lookup wants a NUL-terminated name, and an entry
  // name holding a NUL must not match a shorter one.
  const uint64_t n = size();
  for (uint64_t i = 0; i < n; ++i) {
    const char* entry = libzip::zip_get_name(state_->handle, i, ZIP_FL_ENC_RAW);
    if (entry && std::string_view(entry) == name) return i;
  }
  return std::nullopt;
}

Expected<std::string> Archive::read(std::string_view name) const {
  const std::optional<uint64_t> index = find(name);
  if (!index) return errorf("zip entry {} not found", name);
  return readIndex(*index);
}

Status Archive::stream(std::string_view name, const ChunkFn& onChunk) const {
  const std::optional<uint64_t> index = find(name);
  if (!index) return errorf("zip entry {} not found", name);
  return streamIndex(*index, onChunk);
}

std::optional<uint64_t> Archive::statedSize(uint64_t index) const {
  libzip::zip_stat_t st;
  libzip::zip_stat_init(&st);
  // A field of `st` means something only when its bit in `valid` is set. A bad index and an
  // unstated size both give nullopt.
  if (libzip::zip_stat_index(state_->handle, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

Expected<std::string> Archive::readIndex(uint64_t index) const {
  std::string out;
  bool reserved = false;
  QV_TRY(streamIndex(index, [&](std::string_view chunk) -> Status {
    // Reserving waits for the first chunk because streamIndex has by then accepted the stated
    // size; reserving earlier would allocate on an unchecked figure. An empty entry never gets
    // here.
    if (!reserved) {
      libzip::zip_stat_t st;
      if (libzip::zip_stat_index(state_->handle, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        out.reserve(st.size);  // already checked against the bounds
      }
      reserved = true;
    }
    out.append(chunk);
    return {};
  }));
  return out;
}

// Errors can arise after some chunks were delivered, so a caller must treat what it received as
// incomplete unless the returned status is good.
Status Archive::streamIndex(uint64_t index, const ChunkFn& onChunk) const {
  libzip::zip_stat_t st;
  libzip::zip_stat_init(&st);
  const char* rawName = libzip::zip_get_name(state_->handle, index, ZIP_FL_ENC_RAW);
  // With no readable name, messages show the index instead, as "#3" for entry 3.
  const std::string name = rawName ? rawName : fmt::format("#{}", index);
  if (libzip::zip_stat_index(state_->handle, index, 0, &st) != 0) {
    return errorf("reading zip entry {}: {}", name, libzip::zip_strerror(state_->handle));
  }
  // Both sizes are required: the inflated one for the limits and the final count, the compressed
  // one for the ratio.
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) {
    return errorf("reading zip entry {}: its size is unknown", name);
  }
  if (st.size > kMaxEntrySize) {
    return kindError(ErrorKind::kTooLarge, "zip entry {} inflates to {} bytes, past the 2 GiB limit", name, st.size);
  }
  // A stored entry has a ratio of 1; an empty one of 0. Overflow cannot occur:
  // st.size is at most 2 GiB here.
  if (st.size > kMaxRatio * std::max<uint64_t>(st.comp_size, 1)) {
    // With 100 compressed bytes, 100000 stated bytes pass and 100001 are refused. A compressed
    // size of 0 counts as 1, so up to 1000 stated bytes pass.
    return errorf("zip entry {} inflates to {} bytes, more than {} times its {} compressed bytes", name, st.size,
                  kMaxRatio, st.comp_size);
  }

  libzip::zip_file_t* file = libzip::zip_fopen_index(state_->handle, index, 0);
  if (!file) return errorf("reading zip entry {}: {}", name, libzip::zip_strerror(state_->handle));
  // Closes the entry on every return below, including the early ones from QV_TRY.
  struct Closer {
    libzip::zip_file_t* f;
    ~Closer() { libzip::zip_fclose(f); }
  } closer{file};

  // One buffer serves all chunks, so the view given to onChunk holds only during that call.
  std::string chunk(kChunkSize, '\0');
  uint64_t total = 0;
  for (;;) {
    const int64_t n = libzip::zip_fread(file, chunk.data(), chunk.size());
    if (n < 0) return errorf("reading zip entry {}: {}", name, libzip::zip_file_strerror(file));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // The header's size bounds what we accept, whatever the data holds.
    if (total > st.size) return errorf("reading zip entry {}: it inflates past its stated {} bytes", name, st.size);
    // Reached only after the count was checked, so onChunk never gets bytes past the stated size.
    // For 100000 stated bytes, a first chunk of 65536 leaves room for 34464 more.
    QV_TRY(onChunk(std::string_view(chunk.data(), static_cast<size_t>(n))));
  }
  // The loop has ruled out too many bytes, so a difference here means the data ended early.
  if (total != st.size) {
    return errorf("reading zip entry {}: it ends after {} of its stated {} bytes", name, total, st.size);
  }
  return {};
}

}  // namespace zip

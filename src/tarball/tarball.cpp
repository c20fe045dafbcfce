/*
 * Reads gzip-compressed tar archives as a stream through libarchive. Both copyFirst and forEach
 * load the library, open the file, check its first bytes and then step from header to header,
 * passing an entry's data on in chunks only when it is wanted. The library has to be loaded before
 * any helper that goes through la() runs. The descriptor is declared before the reader, so the
 * reader is freed while the descriptor is still open.
 */
#include "tarball/tarball.h"

#include "base/fd.h"
#include "base/files.h"
#include "tarball/archive_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace tarball {

namespace {

using files::Fd;

// The loaded library; called only once an entry point has found it
// (archiveLibrary), so it is there, and the same, every time.
const ArchiveLibrary& la() {
  // Set once, on the first call, without checking for an error: a call before archiveLibrary() has
  // succeeded would dereference a failed result.
  static const ArchiveLibrary* const loaded = *archiveLibrary();
  return *loaded;
}

Error archiveError(archive* a) {
  // libarchive may have no text for an error, so null and empty both fall back to a general one.
  const char* text = la().archive_error_string(a);
  return Error(text && *text ? text : "damaged archive");
}

EntryKind kindOf(archive_entry* e) {
  switch (la().archive_entry_filetype(e)) {
    // libarchive gives a hard link in a tar the type of a regular file, though it normally carries
    // a target name and no data. Reported as a file, it would look empty.
    case AE_IFREG: return la().archive_entry_hardlink(e) ? EntryKind::other : EntryKind::file;
    case AE_IFDIR: return EntryKind::directory;
    case AE_IFLNK: return EntryKind::symlink;
    default: return EntryKind::other;
  }
}

Expected<bool> startsWithGzip(int fd, const std::string& path) {
  unsigned char magic[2] = {};
  ssize_t n;
  do {
    // pread leaves the file position at the start, where libarchive begins reading from the same
    // descriptor.
    n = ::pread(fd, magic, sizeof magic, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return files::systemError("read", path, errno);
  // A file shorter than two bytes is not gzip, which is an answer and not an error.
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

Expected<bool> isGzip(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return files::systemError("open", path, errno);
  return startsWithGzip(fd.get(), path);
}

namespace {

struct ReaderFree {
  void operator()(archive* a) const { la().archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Opens the gzip-compressed tar archive behind `fd` for reading.
Expected<Reader> openReader(int fd, const std::string& path) {
  Expected<bool> gzip = startsWithGzip(fd, path);
  if (!gzip) return std::move(gzip).error();
  // Needed because libarchive also accepts uncompressed input when only the gzip filter is
  // enabled, so a plain tar would otherwise be read.
  if (!*gzip) return Error("gzip: invalid header");
  Reader a(la().archive_read_new());
  if (!a) return Error("cannot start the archive reader");
  la().archive_read_support_filter_gzip(a.get());
  la().archive_read_support_format_tar(a.get());
  if (la().archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) return archiveError(a.get());
  return a;
}

// The next entry's header; absent at the end of the archive.
Expected<std::optional<Entry>> nextEntry(archive* a) {
  archive_entry* entry = nullptr;
  int rc = la().archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  // After a warning the entry is still usable, so reading goes on.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archiveError(a);
  const char* name = la().archive_entry_pathname(entry);
  // The mask keeps the permission bits with setuid, setgid and sticky. A size of 0 can also mean
  // that the header gave none.
  Entry e{name ? name : "", kindOf(entry), static_cast<unsigned>(la().archive_entry_perm(entry)) & 07777,
          la().archive_entry_size_is_set(entry) ? la().archive_entry_size(entry) : 0};
  return std::optional<Entry>(std::move(e));
}

// Streams the current entry's data to `onChunk`.
Status copyData(archive* a, const ChunkFn& onChunk) {
  la_int64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The block belongs to libarchive and is valid only until the next read, so onChunk has to use
    // it before returning.
    int rc = la().archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archiveError(a);
    // A sparse entry skips its holes, which read as zero bytes.
    static const std::string zeros(1 << 16, '\0');
    // With nothing written yet and a block at offset 100000, this sends 65536 and then 34464 zero
    // bytes, so the block lands at its place.
    while (written < offset) {
      size_t gap = static_cast<size_t>(std::min<la_int64_t>(offset - written, zeros.size()));
      QV_TRY(onChunk(std::string_view(zeros.data(), gap)));
      written += static_cast<la_int64_t>(gap);
    }
    QV_TRY(onChunk(std::string_view(static_cast<const char*>(block), size)));
    written += static_cast<la_int64_t>(size);
  }
}

}  // namespace

Expected<bool> copyFirst(const std::string& path, const MatchFn& match, const ChunkFn& onChunk) {
  // Comes before opening the file, so a missing library is reported even when the path is wrong
  // too.
  if (Expected<const ArchiveLibrary*> library = archiveLibrary(); !library) return std::move(library).error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return files::systemError("open", path, errno);
  Expected<Reader> a = openReader(fd.get(), path);
  if (!a) return std::move(a).error();
  for (;;) {
    Expected<std::optional<Entry>> e = nextEntry(a->get());
    if (!e) return std::move(e).error();
    if (!*e) return false;
    // The data of a passed-over entry needs no reading: asking for the next header skips it.
    if (!match(**e)) continue;
    QV_TRY(copyData(a->get(), onChunk));
    return true;
  }
}

Status forEach(const std::string& path, const VisitFn& visit) {
  if (Expected<const ArchiveLibrary*> library = archiveLibrary(); !library) return std::move(library).error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return files::systemError("open", path, errno);
  Expected<Reader> a = openReader(fd.get(), path);
  if (!a) return std::move(a).error();
  for (;;) {
    Expected<std::optional<Entry>> e = nextEntry(a->get());
    if (!e) return std::move(e).error();
    if (!*e) return {};
    // A fresh flag for each entry. The data is a stream that cannot be rewound, so a second
    // request gets an error instead of content that looks empty.
    bool read = false;
    // The function handed to visit refers to local variables here, so it must not be kept after
    // visit returns. An error from visit ends the walk.
    QV_TRY(visit(**e, [&](const ChunkFn& onChunk) -> Status {
      if (read) return Error("an entry's content is read once");
      read = true;
      return copyData(a->get(), onChunk);
    }));
  }
}

}  // namespace tarball

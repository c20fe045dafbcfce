// Damaged and hostile tar archives: read or refused, never a crash. The first
// byte chooses whether the rest is taken as the file itself or as a tar
// stream that is gzip-compressed first, so that mutations reach the tar layer.
#include "tarball/tarball.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// `data` gzip-compressed, through libarchive's raw writer.
std::string gzipped(const uint8_t* data, size_t size) {
  std::vector<char> out(size + size / 2 + 4096);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) {
    archive_write_free(a);
    return "";
  }
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  if (archive_write_header(a, e) == ARCHIVE_OK && size > 0) archive_write_data(a, data, size);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tarball_fuzz." + std::to_string(::getpid());
  }();
  std::string file = (data[0] & 1) ? gzipped(data + 1, size - 1)
                                   : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  bool whole = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  ::close(fd);
  if (!whole) return 0;
  size_t copied = 0;
  Expected<bool> found = tarball::copyFirst(
      path, [](const tarball::Entry& e) { return e.kind == tarball::EntryKind::file; },
      [&](std::string_view chunk) -> Status {
        copied += chunk.size();
        // Past this the input is a bomb, not a case worth following.
        if (copied > (64u << 20)) return Error("too large");
        return {};
      });
  (void)found;
  ::unlink(path.c_str());
  return 0;
}

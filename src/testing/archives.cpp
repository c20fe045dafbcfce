/*
 * Writes a compressed pax tar through libarchive, one header per entry in the order given,
 * followed by the data of non-empty files. Format and filter are set before the output is opened,
 * and the close at the end decides whether the archive counts as complete.
 */
#include "testing/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>

namespace testing_support {

bool writeTar(const std::string& path, const std::vector<ArchiveEntry>& entries, Compression compression) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The deleter frees the writer on the early returns too.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  if (compression == Compression::gzip) {
    archive_write_add_filter_gzip(a.get());
  } else {
    archive_write_add_filter_xz(a.get());
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) return false;
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    switch (e.kind) {
      case ArchiveEntry::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // Mode 0 means 0755, so a file with no permission bits can't be asked for.
        archive_entry_set_perm(entry.get(), e.mode ? e.mode : 0755);
        // The tar header precedes the data, so the size must be known here.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ArchiveEntry::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return false;
    // A link's content already went into its header as the target, so only files have a body.
    if (e.kind == ArchiveEntry::file && !e.content.empty() &&
        archive_write_data(a.get(), e.content.data(), e.content.size()) < 0) {
      return false;
    }
  }
  // Closing writes out the archive's end and any buffered data, so a failure such as a full disk
  // may show only here.
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

}  // namespace testing_support

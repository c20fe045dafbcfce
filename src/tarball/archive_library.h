// libarchive, opened on first use (dynlib): the functions the tar.gz reader
// calls, under their own names. Errors: "Reading release archives needs
// libarchive13 (apt install libarchive13)".
#pragma once

#include "base/error.h"

#include <archive.h>
#include <archive_entry.h>

namespace tarball {

#define QV_ARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_pathname) X(archive_entry_perm) \
  X(archive_entry_size) X(archive_entry_size_is_set) X(archive_error_string) X(archive_read_data_block) \
  X(archive_read_new) X(archive_read_next_header) X(archive_read_free) X(archive_read_open_fd) \
  X(archive_read_support_filter_gzip) X(archive_read_support_format_tar)

struct ArchiveLibrary {
#define QV_ARCHIVE_SLOT(name) decltype(&::name) name = nullptr;
  QV_ARCHIVE_FUNCTIONS(QV_ARCHIVE_SLOT)
#undef QV_ARCHIVE_SLOT
};

// libarchive's functions, the library opened and looked up on the first call.
Expected<const ArchiveLibrary*> archiveLibrary();

}  // namespace tarball

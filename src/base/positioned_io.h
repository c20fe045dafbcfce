// Whole reads and writes at an offset of a descriptor (pread/pwrite until
// done, interrupted calls retried), for files several processes share.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace files {

// Writes all `size` bytes at `at`; false on an error (errno set) or a write of nothing.
bool writeAt(int fd, const void* data, size_t size, off_t at);

// Reads all `size` bytes at `at`; false on an error (errno set) or the end of the file first.
bool readAt(int fd, void* data, size_t size, off_t at);

}  // namespace files

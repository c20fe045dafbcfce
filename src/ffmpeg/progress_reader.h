// A byte reader that counts what passes through it and reports the running
// total after every read, for progress display of downloads.
#pragma once

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ffmpeg {

// Reads up to `size` bytes into `buffer`; 0 means the end of the data.
using ByteReader = std::function<Expected<size_t>(char* buffer, size_t size)>;

struct progressReader {
  ByteReader r;
  // Called with the new total after every read, the one that reports the
  // end of the data (and a failed one) included; may be empty.
  std::function<void(int64_t)> fn;
  int64_t total = 0;

  // Reads from `r`, adds the count to `total`, calls `fn`; returns the inner
  // read's count or error unchanged.
  Expected<size_t> Read(char* buffer, size_t size);
};

}  // namespace ffmpeg

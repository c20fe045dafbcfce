/*
 * Passes reads through to an inner reader; a failed read leaves the total unchanged.
 */
#include "ffmpeg/progress_reader.h"

namespace ffmpeg {

Expected<size_t> progressReader::Read(char* buffer, size_t size) {
  Expected<size_t> n = r(buffer, size);
  if (n) total += static_cast<int64_t>(*n);
  if (fn) fn(total);
  return n;
}

}  // namespace ffmpeg

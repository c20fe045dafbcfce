// Latest-release answers of any shape: decoded or refused, never a crash.
#include "update/update.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  Expected<update::ghRelease> release = update::parseRelease(body);
  if (!release && release.error().text().rfind("decoding release: ", 0) != 0) std::abort();
  return 0;
}

/*
 * Picks both names by preprocessor branches, so they describe the target of the build, not the
 * machine it runs on.
 */
#include "platform/platform.h"

namespace platform {

std::string osName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string archName() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#else
  return "unknown";
#endif
}

}  // namespace platform

// What this build of the program is and what it was built for: its version
// and the short names of the operating system and processor, as release asset
// and download names spell them.
#pragma once

#include <string>

namespace platform {

// The program's version ("0.1.6"), from the build.
inline constexpr const char* kVersion = QUARVEL_VERSION;

// "darwin", "linux", "freebsd" or "unknown".
std::string osName();

// "arm64", "amd64" or "unknown".
std::string archName();

}  // namespace platform

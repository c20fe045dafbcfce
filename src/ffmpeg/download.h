// Installing a ready-built ffmpeg into the cache folder: download over HTTPS,
// check against the checksum its source publishes (where it publishes one),
// unpack, and move the executable into place with one rename, so the cached
// path never holds a partly written file. Prints nothing; runs on the
// caller's thread, which also receives the progress calls.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <chrono>
#include <optional>
#include <string>

namespace ffmpeg {

// Receives the running total of bytes downloaded; totals never decrease and
// the last one is reported again once the body is complete.
using DownloadProgressFn = std::function<void(int64_t bytes)>;

// Where ffmpeg comes from on one system.
struct Source {
  // A zip archive (ends in ".zip" or in a path segment "zip"), a tar archive
  // (".tar.xz", ".tar.gz") or the bare executable.
  std::string url;
  // The checksum file its publisher keeps beside it (SHA-256, or MD5 where
  // that is all it offers); empty when it publishes none.
  std::string checksumURL;
};

// The built-in source for this operating system and processor; the error
// "no ffmpeg download available for OS/ARCH" where there is none.
Expected<Source> downloadURL();

// Installs ffmpeg from the built-in source into the cache folder as
// BinaryPath(), permission bits 0755.
Status Download(const DownloadProgressFn& progress);

// Download with everything spelled out, for tests.
struct DownloadOptions {
  Source source;
  std::string cacheDir;
  // Extra certificate authorities to trust (tests only).
  std::string caFile;
  // The search path for xz and tar; the process's when absent.
  std::optional<std::string> searchPath;
  // Every request may take this long to connect, and may go this long
  // without a byte ("download stalled: no data for 60 s"). Tests shorten them.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds stallTimeout{60000};
};
Status downloadInto(const DownloadOptions& options, const DownloadProgressFn& progress);

// The steps of Download. Each writes the executable to `dest`, created or
// truncated with 0666 less the umask, and takes only a regular file named
// "ffmpeg" (or, in a zip, "ffmpeg.exe").

// Errors: "opening zip: ...", "ffmpeg binary not found in zip archive".
Status extractFromZip(const std::string& archive, const std::string& dest);

// A gzip-compressed tar archive; anything else is handed to extractWithSystemXZ.
// Errors: "ffmpeg binary not found in tarball", the archive's own.
Status extractFromTarball(const std::string& archive, const std::string& dest,
                          const std::optional<std::string>& searchPath = std::nullopt);

// An xz-compressed tar archive, unpacked by the system's xz and tar into a
// scratch folder beside `dest` with the archive's top folder dropped; the
// executable goes to `dest`, the other files into the folder of `dest`.
// Errors: "extracting with xz: CAUSE (is xz installed?)", "ffmpeg binary not
// found after extraction".
Status extractWithSystemXZ(const std::string& archive, const std::string& dest,
                           const std::optional<std::string>& searchPath = std::nullopt);

}  // namespace ffmpeg

// Self-update: asks the release service for the latest release and, when it
// is newer than ours, downloads the asset built for this system and checks it
// against the SHA-256 checksum the release publishes. An executable in a
// folder unpacked from the portable archive gets the whole new folder in
// place of its own (archive_folder.h); on macOS, whose release is the bare
// executable, the executable is replaced with a single rename. One that the
// package manager installed, or (on Linux) any other, is left alone with a
// word on how to update it. Runs on the caller's thread; progress is
// reported as whole lines.
#pragma once

#include "base/error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// Whether this system's release asset is the executable alone.
#if defined(__APPLE__)
inline constexpr bool kReleaseIsExecutable = true;
#else
inline constexpr bool kReleaseIsExecutable = false;
#endif

// Receives one progress line, without a line end.
using ProgressFn = std::function<void(const std::string& line)>;

struct ghAsset {
  std::string Name;
  std::string BrowserDownloadURL;
};

struct ghRelease {
  std::string TagName;
  std::vector<ghAsset> Assets;
};

// What Run works against. The program uses the built-in release endpoint and
// the running executable; tests point both elsewhere.
struct Options {
  // The latest-release endpoint.
  std::string releaseURL;
  // The executable to replace; the running one when empty.
  std::string executablePath;
  // Extra certificate authorities to trust (tests only).
  std::string caFile;
  // Every request may take this long to connect, and may go this long
  // without a byte ("download stalled: no data for 60 s"). Tests shorten them.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds stallTimeout{60000};
  // Whether the package manager owns the file at a path; when empty, dpkg -S
  // is asked. Tests answer themselves.
  std::function<bool(const std::string& path)> packageOwns;
  // Whether an executable outside an archive folder is replaced by the
  // release's executable: on macOS, whose release is that executable alone.
  // On Linux the release is the archive folder, and such an executable (a
  // make install copy, an earlier bare release) is left alone.
  bool replaceLoneExecutable = kReleaseIsExecutable;
};

// The built-in endpoint and the running executable.
Options defaultOptions();

// Updates the running executable from the built-in endpoint. Succeeds also
// when already up to date. Declines, before asking the release service, with
// "quarvel was installed by the package manager; update it with apt" or, for
// an executable it does not replace, where to get the package or the archive.
Status Run(const ProgressFn& progress);
Status Run(const ProgressFn& progress, const Options& options);

// The steps of Run, for tests.

// GETs the latest release from `options.releaseURL`. Errors: the transport's,
// "GitHub API returned N", and "decoding release: ..." for a malformed answer.
Expected<ghRelease> fetchLatest(const Options& options);

// Reads the parts of a latest-release answer that Run uses; missing and null
// fields stay empty. Errors read "decoding release: ...".
Expected<ghRelease> parseRelease(const std::string& body);

// Semantic-version order of two versions without a leading "v" ("0.1.6",
// "1.0.0-rc.1+build"): negative, zero or positive; none when either is not
// a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// "quarvel-OS-ARCH.tar.gz" (the names of platform.h).
std::string buildAssetName();

// Whether dpkg lists `path` as a file of an installed package.
bool dpkgOwns(const std::string& path);

// Downloads `url` into a new "quarvel-update-*" file in the temporary folder
// and returns its path. Errors: the transport's, "download returned HTTP N";
// nothing is left behind on failure.
Expected<std::string> downloadAsset(const std::string& url, const Options& options);

// Copies the first regular file named "quarvel" (at the top or in a folder)
// out of the gzip-compressed tar archive into a new "quarvel-bin-*" file in
// the temporary folder with permission bits 0755 and returns its path.
// Errors: "quarvel binary not found in archive", the archive's own.
Expected<std::string> extractTarGz(const std::string& archivePath);

// Writes `newPath` to `executablePath` + ".new" with the executable's
// permission bits and renames it over the executable. A failed rename
// removes the sibling; the executable is never touched before the rename.
Status replaceExecutable(const std::string& executablePath, const std::string& newPath);

}  // namespace update

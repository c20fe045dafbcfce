// The portable archive's folder as --update sees it: recognising one around
// an executable, unpacking a release's folder beside it and swapping the two
// by renames, the old folder kept until the new one's executable has run.
#pragma once

#include "base/error.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

// The list of the folder's own files that the archive carries, relative to
// the folder; its presence marks the folder as unpacked from the archive.
inline constexpr const char* kManifest = "share/quarvel/manifest";

// The folder unpacked from the archive that holds `executable` (as
// FOLDER/bin/quarvel, links resolved), or none when it lies elsewhere.
std::optional<std::string> archiveFolderOf(const std::string& executable);

// What `folder` holds that its manifest does not list (relative paths, in
// name order, at most `limit`). Errors: the manifest or the folder unreadable.
Expected<std::vector<std::string>> foreignFiles(const std::string& folder, size_t limit = 5);

// Unpacks the gzip-compressed tar archive into a new hidden folder beside
// `folder` (".NAME.new-RANDOM", same file system) and returns its path. The
// archive holds one top folder, whose contents become the new folder's;
// only folders and regular files are accepted, none outside that top folder,
// at most 1 GiB and 100000 entries. The new folder must hold bin/quarvel and
// the manifest. Nothing is left behind on failure. Errors name the entry.
Expected<std::string> unpackBeside(const std::string& archivePath, const std::string& folder);

// Runs `executable --version` and checks that it prints "quarvel vVERSION".
// Errors: the run's ("exit status 1") or "printed \"TEXT\"".
using VersionCheckFn = std::function<Status(const std::string& executable, const std::string& version)>;
Status checkVersion(const std::string& executable, const std::string& version);

// Installs `fresh` (from unpackBeside) in place of `folder`: runs `check` on
// its executable where it lies, then puts it in place by two renames, the old
// folder moved aside to ".NAME.old-RANDOM", and runs `check` again in the
// final place. When that fails the old folder is renamed back; when it
// succeeds the old one is removed. `fresh` is gone afterwards either way.
// Errors: "the new version does not run: %w" (nothing changed), "the new
// version does not run from FOLDER, so the old one is back: %w", a rename's.
Status installFolder(const std::string& folder, const std::string& fresh, const std::string& version,
                     const VersionCheckFn& check);

}  // namespace update

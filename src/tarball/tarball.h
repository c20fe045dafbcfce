// Reading gzip-compressed tar archives (release downloads) through libarchive:
// one pass over the entries, copying out the first that a caller picks.
// Nothing is written to disk here; entry names are never used as paths.
#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarball {

enum class EntryKind { file, directory, symlink, other };

struct Entry {
  // The name as stored, such as "quarvel-1.0/bin/quarvel".
  std::string name;
  EntryKind kind = EntryKind::other;
};

// Whether the file at `path` begins with the gzip signature.
Expected<bool> isGzip(const std::string& path);

using MatchFn = std::function<bool(const Entry& entry)>;
using ChunkFn = std::function<Status(std::string_view chunk)>;

// Reads the gzip-compressed tar archive at `path` and streams the content of
// the first entry that `match` accepts to `onChunk`; answers false when none
// matched. Errors: "open PATH: ..." when the file cannot be read, "gzip:
// invalid header" when it is not gzip-compressed, libarchive's text for
// damaged data; an error from `onChunk` comes back unchanged.
Expected<bool> copyFirst(const std::string& path, const MatchFn& match, const ChunkFn& onChunk);

}  // namespace tarball

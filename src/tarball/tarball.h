// Reading gzip-compressed tar archives (release downloads) through libarchive:
// one pass over the entries, copying out the first that a caller picks, or
// handing each entry in turn to the caller. Nothing is written to disk here;
// entry names are never used as paths.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarball {

enum class EntryKind { file, directory, symlink, other };

struct Entry {
  // The name as stored, such as "quarvel-1.0/bin/quarvel".
  std::string name;
  EntryKind kind = EntryKind::other;
  // The permission bits as stored (07777 at most).
  unsigned mode = 0;
  // The content's size as the header gives it (0 for all but files).
  int64_t size = 0;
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

// Streams the current entry's content to a sink; callable once, during the visit.
using ContentFn = std::function<Status(const ChunkFn& onChunk)>;
using VisitFn = std::function<Status(const Entry& entry, const ContentFn& content)>;

// Reads the archive at `path` and calls `visit` with every entry in order;
// the first error from `visit` ends the walk and comes back unchanged.
// Errors otherwise as copyFirst's.
Status forEach(const std::string& path, const VisitFn& visit);

}  // namespace tarball

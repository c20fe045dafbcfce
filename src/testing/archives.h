// Test support: tar archives written with libarchive for the download tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ArchiveEntry {
  enum Kind { file, directory, symlink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = file;
  unsigned mode = 0;  // a file's permission bits (setuid ones too); 0: 0755
};

enum class Compression { gzip, xz };

// Writes a tar archive of `entries` in order to `path`; false on failure.
bool writeTar(const std::string& path, const std::vector<ArchiveEntry>& entries, Compression compression);

}  // namespace testing_support

// Test support: zip archives written with libzip, for tests of the readers of
// zip containers (DOCX, XLSX), and a way to damage their headers.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;  // stored when false
};

// Writes the entries, in order, to a new archive at `path`; returns false on failure.
bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The bytes of an archive holding the entries.
std::string makeZip(const std::vector<ZipEntry>& entries);

// Rewrites the uncompressed size of entry `index` (directory order) in its
// central directory record, as a hostile archive would state it.
void setStatedSize(std::string& archive, int index, uint32_t size);

}  // namespace testing_support

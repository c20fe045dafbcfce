// A private folder (mode 0700) under the system's temporary folder for the
// files a run keeps out of sight: standard input spooled to a file, an
// output on its way to standard output. Known to teardown, so an interrupt
// removes it too; removed with its contents when the value goes.
#pragma once

#include "base/error.h"

#include <string>

namespace cmd {

class PrivateFolder {
 public:
  // Creates the folder ($TMPDIR, else /tmp, "quarvel-XXXXXX").
  static Expected<PrivateFolder> create();

  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::string& path() const { return path_; }

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Copies everything `fd` gives into a new file at `path` (mode 0600), at
// most `bound` bytes; more fails with "larger than N GiB". Errors name the
// failing step ("read: ...", "write PATH: ...").
Status spoolTo(int fd, const std::string& path, uint64_t bound);

// Writes the file at `path` whole to `out` (through the console writer).
Status copyToStream(const std::string& path, std::FILE* out);

}  // namespace cmd

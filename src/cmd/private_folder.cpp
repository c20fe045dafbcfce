/*
 * Keeps a run's temporary files in a folder that disappears on every ordinary way out. A caller
 * creates the folder, spools a descriptor into a file inside it or copies a finished file from it
 * to a stream, and lets the destructor clear up. The teardown registry shares the folder's path,
 * so an interrupt can remove it as well.
 */
#include "cmd/private_folder.h"

#include "base/console.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/teardown.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace cmd {

Expected<PrivateFolder> PrivateFolder::create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarvel-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  std::string made;
  // Creating and registering happen in one step under teardown; otherwise an interrupt between
  // them would leave a folder nobody knows of. mkdtemp writes the final name into the buffer.
  bool registered = teardown::whileRunning([&] {
    if (::mkdtemp(buffer.data())) {
      made = buffer.data();
      teardown::addTemporaryLocked(made);
    }
  });
  if (!registered) return Error(ErrorKind::kInterrupted, "interrupted");
  if (made.empty()) return files::systemError("mkdtemp", pattern, errno);
  return PrivateFolder(std::move(made));
}

PrivateFolder::~PrivateFolder() {
  // A moved-from value has an empty path and owns nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // Unregistered only after the removal, so an interrupt halfway still finds the path.
  teardown::removeTemporary(path_);
}

Status spoolTo(int fd, const std::string& path, uint64_t bound) {
  files::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return files::systemError("open", path, errno);
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(ErrorKind::kIO, fmt::format("read: {}", std::strerror(errno)), errno);
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Checked before writing, so the file never exceeds the bound.
    if (total > bound) return kindError(ErrorKind::kTooLarge, "larger than {} GiB", bound >> 30);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return files::systemError("write", path, errno);
      done += w;
    }
  }
  // Closed by hand because a delayed write error may surface only here; release keeps the
  // destructor from closing it again.
  if (::close(out.release()) != 0) return files::systemError("close", path, errno);
  return {};
}

Status copyToStream(const std::string& path, std::FILE* out) {
  files::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return files::systemError("open", path, errno);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::systemError("read", path, errno);
    if (n == 0) return {};
    QV_TRY(console::write(out, std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
}

}  // namespace cmd

/*
 * Splits a file or standard input into path entries. The overload that takes a source opens it, or
 * uses standard input for "-", and hands the descriptor to the other one, which reads blocks of 64
 * KiB and collects an entry across as many blocks as it spans.
 */
#include "cmd/path_list.h"

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cmd {

Expected<std::vector<std::string>> readPathList(int fd, const std::string& name, bool nulSeparated) {
  const char end = nulSeparated ? '\0' : '\n';
  std::vector<std::string> out;
  std::string entry;
  auto tooLong = [&] { return errorf("{}: an entry is longer than {} bytes", name, kMaxListEntry); };
  // Ends the entry; false when it is too long.
  auto finish = [&] {
    if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (entry.size() > kMaxListEntry) return false;
    if (!entry.empty()) out.push_back(std::move(entry));
    entry.clear();
    return true;
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::systemError("read", name, errno);
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t at = chunk.find(end);
      std::string_view piece = chunk.substr(0, at);
      // Checked before appending, so input without a separator cannot grow the entry without
      // limit: 65530 bytes held plus a piece of 10 make 65540, above 65537, and the list is
      // refused.
      if (entry.size() + piece.size() > kMaxListEntry + 1) return tooLong();  // + 1: room for a carriage return
      entry.append(piece);
      if (at == std::string_view::npos) break;
      if (!finish()) return tooLong();
      chunk.remove_prefix(at + 1);
    }
  }
  // The last entry may lack its separator; after a final separator the entry is empty and is
  // skipped.
  if (!finish()) return tooLong();
  return out;
}

Expected<std::vector<std::string>> readPathList(const std::string& source, bool nulSeparated) {
  if (source == "-") return readPathList(STDIN_FILENO, "standard input", nulSeparated);
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return files::systemError("open", source, errno);
  struct stat st{};
  // Opening a folder read-only succeeds, so it has to be told apart here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return files::systemError("read", source, EISDIR);
  }
  Expected<std::vector<std::string>> list = readPathList(fd, source, nulSeparated);
  ::close(fd);
  return list;
}

}  // namespace cmd

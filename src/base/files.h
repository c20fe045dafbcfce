// The file system as the converters use it: whole-file reads and writes,
// streamed writes, temporary files and the system-error texts they report.
// Error texts follow the form "open PATH: no such file or directory".
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace files {

// "OP PATH: strerror(err)", the text of a failed system call on a path.
Error systemError(std::string_view op, std::string_view path, int err);

// Writes all of `data` to the descriptor, retrying short writes; errors name `path`.
Status writeAll(int fd, const std::string& path, std::string_view data);

// Reads the whole file. The string's capacity leaves at least `spare`
// bytes past its end (for parsers that read a little beyond the text).
Expected<std::string> readWholeFile(const std::string& path, size_t spare = 0);

// Creates or truncates `path` with permission bits 0644 (before the umask) and writes `data` in one piece.
Status writeWholeFile(const std::string& path, std::string_view data);

// A file written as a stream: created or truncated with 0666 before the
// umask, written through a buffer of `bufferSize` bytes. The file stays
// where it is if writing fails part way.
class StreamWriter {
 public:
  static Expected<StreamWriter> create(const std::string& path, size_t bufferSize = 1 << 16);
  StreamWriter(StreamWriter&& other) noexcept;
  StreamWriter& operator=(StreamWriter&& other) noexcept;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  ~StreamWriter();

  // Appends to the buffer, writing it out whenever it fills.
  Status write(std::string_view data);
  Status put(char c) { return write(std::string_view(&c, 1)); }
  // Writes what is buffered and closes the file. Further writes fail.
  Status close();
  const std::string& path() const { return path_; }

 private:
  StreamWriter(std::string path, int fd, size_t bufferSize);
  Status flush();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  size_t capacity_ = 0;
};

// A file created with a random name; removed when the object goes away
// unless keep() was called.
class TempFile {
 public:
  // Creates an empty file in `dir` (the system's temporary folder when
  // empty) named prefix + random + suffix, permission bits 0600.
  static Expected<TempFile> create(std::string_view dir, std::string_view prefix, std::string_view suffix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  // The descriptor opened for writing; closed by close() or the destructor.
  int fd() const { return fd_; }
  void close();
  // Leaves the file on disk.
  void keep() { keep_ = true; }

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
};

// The system's temporary folder: $TMPDIR when set, else /tmp.
std::string tempDir();

// True when `path` exists (following links).
bool exists(const std::string& path);

// True when both paths exist and name the same file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// Creates `path` and every missing parent with `mode`; an existing folder is accepted.
Status makeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace files

// The file system as the converters use it: whole-file reads and writes,
// streamed writes, temporary files and the system-error texts they report.
// Error texts follow the form "open PATH: no such file or directory"; write
// errors of outputs read "writing output: No space left on device". Every
// output goes through OutputFile (base/output_file.h): it appears under its
// name only once complete, and a failure leaves what stood there before.
#pragma once

#include "base/error.h"
#include "base/output_file.h"

#include <cstdint>
#include <optional>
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

// Writes `data` as the file `path` in one piece, permission bits 0644
// (before the umask), replacing what stood there only on success.
Status writeWholeFile(const std::string& path, std::string_view data);

// A file written as a stream through a buffer of `bufferSize` bytes,
// permission bits 0666 before the umask. It takes its name only at a
// successful close(); given up (a failed write, or destroyed unclosed), it
// is removed and whatever stood at `path` before stays as it was.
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
  // Writes what is buffered, closes the file and gives it its name.
  // Further writes fail.
  Status close();
  const std::string& path() const { return path_; }

 private:
  StreamWriter(std::string path, OutputFile file, size_t bufferSize);
  Status flush();

  std::string path_;
  std::optional<OutputFile> file_;
  std::string buffer_;
  size_t capacity_ = 0;
};

// A file created with a random name; removed when the object goes away
// unless keep() was called, and by teardown when the program stops early.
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
  void keep();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
};

// The system's temporary folder: $TMPDIR when set, else /tmp.
std::string tempDir();

// What a path leads to, links followed.
enum class PathKind { kMissing, kRegular, kFolder, kOther };

// The kind of `path` (stat: links followed; a FIFO, device or socket is
// kOther). A regular file's size goes to `size`; the errno of a failed
// look-up (kMissing) to `err`.
PathKind pathKind(const std::string& path, int64_t* size = nullptr, int* err = nullptr);

// True when `path` exists (following links).
bool exists(const std::string& path);

// True when both paths exist and name the same file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// Creates `path` and every missing parent with `mode`; an existing folder is accepted.
Status makeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace files

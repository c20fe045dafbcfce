// The one way an output file is written: as an unnamed file in the output's
// own folder where the file system has them (O_TMPFILE), else under a hidden
// temporary name there ("." + part of the name + random + the output's
// extension, so programs that choose a format by extension still can), and
// given the final name only when every write and the close succeeded (an
// unnamed file is linked onto a name nothing holds; one that replaces a file
// takes a hidden name and is renamed onto it). Until then, and whenever
// anything fails, whatever stood at the final name is untouched; an output
// that is given up is removed (an unnamed one leaves nothing, even after
// kill -9). A link at the final name is replaced by the new file, never
// written through. Hidden temporary files are known to teardown, which
// removes them when the program stops early.
#pragma once

#include "base/error.h"
#include "base/fd.h"

#include <span>
#include <string>
#include <string_view>

namespace files {

// "writing output: REASON" with the system's text for `err`
// ("writing output: No space left on device").
Error writeError(int err);

// Why the file at `path` cannot grow (ENOSPC, EFBIG, EDQUOT ...), found by
// trying to add one byte at its end and taking it away again; 0 when it can.
// For writers inside libraries that do not report a failed write.
int growthError(const std::string& path);
int growthErrorOf(int fd);

// While it lives, outputs committed on the calling thread never replace a
// file that exists at their final name: the commit then fails with
// "writing output: PATH: File exists" and the file there is untouched.
class KeepExistingOutputs {
 public:
  KeepExistingOutputs();
  ~KeepExistingOutputs();
  KeepExistingOutputs(const KeepExistingOutputs&) = delete;
  KeepExistingOutputs& operator=(const KeepExistingOutputs&) = delete;

 private:
  bool before_;
};

// For tests: while it lives, giving an unnamed output a name through
// /proc/self/fd fails, as in a sandbox whose /proc cannot do it; outputs are
// then copied into hidden names instead, and new ones are made named.
class UnnamedLinksFail {
 public:
  UnnamedLinksFail();
  ~UnnamedLinksFail();
  UnnamedLinksFail(const UnnamedLinksFail&) = delete;
  UnnamedLinksFail& operator=(const UnnamedLinksFail&) = delete;

 private:
  bool before_;
};

// The most bytes one output may hold unless the runner says otherwise.
inline constexpr uint64_t kDefaultOutputLimit = uint64_t{64} << 30;

// While it lives, outputs created on the calling thread may hold at most
// `bytes` (the runner's bound per output; kDefaultOutputLimit without one).
class LimitOutputs {
 public:
  explicit LimitOutputs(uint64_t bytes);
  ~LimitOutputs();
  LimitOutputs(const LimitOutputs&) = delete;
  LimitOutputs& operator=(const LimitOutputs&) = delete;

 private:
  uint64_t before_;
};

// Whether the runner may replace what stands at `path`, as opening it for
// writing would tell: "open PATH: Permission denied" for a file its mode
// lets the runner not write (for root: a file without any write bit) and,
// unless the runner is root, for a file or link another user owns (in a
// folder without the sticky bit the rename would take it over). Nothing
// there, the runner's own link or a file it may write: success.
Status mayReplace(const std::string& path);

class OutputFile {
 public:
  // Creates the temporary file for `path` with permission bits `mode`
  // (before the umask): 0644 for files written in one piece, 0666 for
  // streamed ones. Fails with "open PATH: REASON" when the folder refuses a
  // new file, when `path` is a folder, or when what stands there may not be
  // replaced (mayReplace).
  static Expected<OutputFile> create(const std::string& path, unsigned mode);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Gives the output up unless commit() succeeded.
  ~OutputFile();

  // The final name, and the temporary name being written (empty while the
  // file is unnamed; closeDescriptor gives it one).
  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return temp_; }
  // The descriptor of the temporary file; -1 after closeDescriptor().
  int fd() const { return fd_.get(); }

  // Writes all of `data`, retrying short writes; "writing output: ..." on
  // failure. The file holds at most the thread's output bound or the space
  // its file system had free when it was created, whichever is smaller,
  // checked before each write: past the bound the write fails with "too
  // large: the output would pass N bytes, the most one output may hold", past
  // the free space with the system's "writing output: No space left on
  // device", and nothing of it is written.
  Status write(std::string_view data);
  // Closes the descriptor, for an outside program that writes the
  // temporary file by its name (an unnamed file takes a hidden name
  // first). Errors as write().
  Status closeDescriptor();
  // Closes the file (a failed close is a write error) and renames it onto
  // the final name. On failure the temporary file is removed.
  Status commit();
  // Removes the temporary file; the final name is untouched.
  void discard();

 private:
  OutputFile(std::string path, std::string temp, Fd fd, bool unnamed);
  // Links the unnamed file to a hidden name beside the output, known to
  // teardown; the errno of the failure, else 0.
  int nameHidden();
  // Copies the unnamed file into a new hidden name beside the output, known
  // to teardown, for where it cannot be linked; the errno of the failure, else 0.
  int nameByCopy();

  std::string path_;
  std::string temp_;  // the hidden name; empty while unnamed, and once committed or discarded
  Fd fd_;
  bool unnamed_ = false;  // the file has no name yet
  bool pending_ = true;   // neither committed nor discarded
  uint64_t written_ = 0;
  uint64_t limit_ = kDefaultOutputLimit;  // the thread's bound, or the free space if less
  bool limitIsSpace_ = false;
};

// Commits `files` in order, all or none: when one fails, the ones committed
// before it are taken back - a file that stood at such a name (held under a
// hidden second name, a link, meanwhile) is put back, a name that held
// nothing is removed - and the rest are given up. The first failure is
// returned.
Status commitAll(std::span<OutputFile> files);

}  // namespace files

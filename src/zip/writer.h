// Writing zip archives (DOCX, EPUB, PPTX, ODS) through libzip. Entries are
// written in the order they were added, each stored or deflated. The archive
// is built through the program's output writer (a hidden temporary beside the
// output, renamed over it only when everything was written), so a failure
// leaves no half-written archive and an earlier file of that name untouched.
// libzip writes through that file's descriptor and makes no temporary file
// of its own, so teardown knows every file the archive occupies.
// A Writer is not safe to use from two threads at once.
#pragma once

#include "base/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace zip {

enum class Method { Stored, Deflated };

class Writer {
 public:
  // Starts an archive that close() will put at `path`. Errors are those of
  // creating the temporary file in path's folder ("open PATH: CAUSE").
  static Expected<Writer> create(const std::string& path);

  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&& other) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Without a successful close() the temporary file is removed and `path`
  // is left as it was.
  ~Writer();

  // Adds an entry holding `data`. Names must be unique and non-empty:
  // "zip entry NAME added twice", "zip entry without a name".
  Status add(std::string_view name, std::string data, Method method = Method::Deflated);
  // Adds an entry whose content is the file at `source`, read when the
  // archive is closed (the file must stay until then).
  Status addFile(std::string_view name, const std::string& source, Method method = Method::Deflated);

  // Writes the archive and renames it to the path given to create(),
  // permission bits 0644 (before the umask). Errors read "writing zip PATH:
  // CAUSE", or "writing output: CAUSE" from the output writer. Further calls
  // fail.
  Status close();

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zip

/*
 * Loads a data file into memory, picks a parser by the input's extension and a writer by the
 * target. JSON, YAML, TOML and key-value inputs become a Value tree that writeData hands to the
 * target's writer. Tabular, NDJSON, XML and SQL inputs go to converters that receive the target
 * themselves. Errors return as a Status, with the failed step added for reading and for the
 * parsers called here.
 */
#include "converter/data.h"

#include "base/files.h"
#include "converter/families.h"
#include "converter/flat_writers.h"
#include "converter/json_reader.h"
#include "converter/json_writer.h"
#include "converter/ndjson.h"
#include "converter/sql.h"
#include "converter/tabular.h"
#include "converter/toml_reader.h"
#include "converter/toml_writer.h"
#include "converter/xml_reader.h"
#include "converter/yaml_reader.h"
#include "converter/yaml_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace converter {

namespace {

// The whole file, with spare room past its end (the JSON reader wants 64
// readable bytes there), read without the copy a later resize would cost.
Expected<std::string> readInput(const std::string& path) {
  constexpr size_t kSpare = 64;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return files::systemError("open", path, errno);
  struct stat st{};
  // Asked of the open descriptor, so the answer is about the very file that is read below.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
    // Folders, pipes and the like: the general reader knows what to say.
    ::close(fd);
    return files::readWholeFile(path);
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxValueSize) {
    ::close(fd);
    return errorf("{}: larger than 4 GiB, the most a data file may hold", path);
  }
  std::string data;
  size_t size = 0;
  // One byte more than the file holds, so that the read which finds the end has room.
  data.resize(static_cast<size_t>(st.st_size) + 1 + kSpare);
  // For a 10-byte file the buffer has 75 bytes. The first read may take 11 and normally gets 10,
  // and the next asks for 1 and gets 0, which ends the loop without growing the buffer.
  for (;;) {
    // The file can grow while it is read, so the size from fstat does not settle the limit.
    if (size > kMaxValueSize) {
      ::close(fd);
      return errorf("{}: larger than 4 GiB, the most a data file may hold", path);
    }
    // With no room left, read would be asked for 0 bytes and return 0, which looks like the end
    // and would cut the data short.
    if (data.size() - kSpare == size) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + size, data.size() - size - kSpare);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      return files::systemError("read", path, e);
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  // Shrinking keeps the allocation, so the spare bytes stay behind the content.
  data.resize(size);
  return data;
}

// Holds the document until its root is written. After a parse error the writer is not called, so
// no output is started.
Status writeDocument(Expected<Document> doc, std::string_view step, const std::string& output, const std::string& target) {
  if (!doc) return wrapError(step, std::move(doc).error());
  return writeData(doc->root, output, target);
}

}  // namespace

Status writeData(const Value& v, const std::string& output, const std::string& target) {
  if (target == "json") return writeJSON(v, output);
  if (target == "yaml" || target == "yml") return writeYAML(v, output);
  if (target == "toml") return writeTOML(v, output);
  if (target == "xml") return writeXMLGeneric(v, output);
  if (target == "csv") return writeDataAsCSV(v, output);
  if (target == "tsv") return writeDataAsTSV(v, output);
  if (target == "html") return writeDataAsHTML(v, output);
  if (target == "ndjson") return writeDataAsNDJSON(v, output);
  return errorf("unsupported target format: {}", target);
}

Status convertData(const std::string& input, const std::string& output, const std::string& ext, const std::string& target) {
  auto content = readInput(input);
  if (!content) return wrapError("reading input", std::move(content).error());

  // Moved, not copied: a copy would have no promise of the spare room past the end.
  if (ext == "json") return writeDocument(readJSON(std::move(*content)), "parsing JSON", output, target);
  if (ext == "yaml" || ext == "yml") return writeDocument(readYAML(std::move(*content)), "parsing YAML", output, target);
  if (ext == "toml") {
    Document doc;
    auto root = parseTOML(doc, *content);
    if (!root) return wrapError("parsing TOML", std::move(root).error());
    return writeData(*root, output, target);
  }
  if (ext == "ini" || ext == "env" || ext == "properties") {
    Document doc;
    // parseKeyValue returns a plain Value, so there is no parse error to pass on; ext tells it
    // which of the three formats it has.
    Value root = parseKeyValue(doc, *content, ext);
    return writeData(root, output, target);
  }
  if (ext == "csv" || ext == "tsv") return convertTabularData(*content, output, ext, target);
  if (ext == "ndjson" || ext == "jsonl") return convertNDJSON(*content, output, target);
  if (ext == "xml") return convertXML(*content, output, target);
  if (ext == "sql") return convertSQL(*content, output, target);
  return errorf("unsupported data source format: {}", ext);
}

}  // namespace converter

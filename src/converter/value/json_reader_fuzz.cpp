// Fuzz target: arbitrary bytes through the JSON reader (whole and in pieces)
// and, when they parse, every writer; a top-level array also run by run
// through the JSON and YAML writers, which must write the whole value's
// text, or nothing when it does not parse.
#include "converter/value/json_writer.h"
#include "converter/value/yaml_writer.h"
#include "converter/value/writers_fuzz.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// The file written run by run, or "<none>".
std::string writtenInRuns(const converter::ListRuns& runs, bool yaml) {
  static const std::string path = "/tmp/json_reader_fuzz." + std::to_string(::getpid());
  ::unlink(path.c_str());
  auto done = yaml ? converter::writeYAMLRuns(runs, path) : converter::writeJSONRuns(runs, path);
  if (!done) converter::fuzzing::fail("runs not written", done.error().text());
  std::ifstream in(path, std::ios::binary);
  if (!*done) {
    if (in) converter::fuzzing::fail("runs refused but a file was made", path);
    return "<none>";
  }
  std::ostringstream text;
  text << in.rdbuf();
  ::unlink(path.c_str());
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  converter::Document doc;
  auto v = converter::parseJSON(doc, text);
  auto whole = converter::readJSON(std::string(text));
  auto pieces = converter::readJSONInPieces(std::string(text), 3);
  if (bool(v) != bool(whole) || bool(v) != bool(pieces)) std::abort();
  std::optional<converter::ListRuns> runs = converter::readJSONListRuns(text, 3);
  if (!v) {
    if (pieces.error().text() != whole.error().text()) converter::fuzzing::fail("pieces fail differently", pieces.error().text());
    if (runs && writtenInRuns(*runs, false) != "<none>") converter::fuzzing::fail("runs of a bad text written", std::string(text));
    return 0;
  }
  if (runs) {
    auto json = converter::toJSON(*v);
    if (json && writtenInRuns(*runs, false) != *json) converter::fuzzing::fail("runs write other JSON", std::string(text));
    auto yaml = converter::toYAML(*v);
    if (yaml && writtenInRuns(*runs, true) != *yaml) converter::fuzzing::fail("runs write other YAML", std::string(text));
  }
  if (!converter::fuzzing::sameData(*v, pieces->root)) converter::fuzzing::fail("pieces read other data", std::string(text));
  converter::fuzzing::exerciseWriters(*v);
  return 0;
}

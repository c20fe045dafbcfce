// Reads arbitrary bytes as YAML once whole and once in pieces of a size the
// first byte chooses, as long block sequences are read on several threads,
// also as runs written to JSON: the pieces must give exactly the value of
// the one parse, or its error.
#include "converter/value/json_writer.h"
#include "converter/value/yaml_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string valueText(const converter::Value& v) {
  std::string out;
  if (!converter::appendCompactJSON(out, v)) out = "default:" + converter::defaultText(v);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = 1 + (data[0] & 0x3f);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  converter::Document whole;
  auto one = converter::parseYAML(whole, text);
  auto pieces = converter::readYAMLInPieces(text, pieceSize);
  if (bool(one) != bool(pieces)) std::abort();
  if (!one) {
    if (one.error().text() != pieces.error().text()) std::abort();
    return 0;
  }
  if (valueText(*one) != valueText(pieces->root)) std::abort();

  // Runs that can be read give the file writeJSON makes of the whole value.
  if (std::optional<converter::ListRuns> runs = converter::readYAMLListRuns(text, pieceSize)) {
    static const std::string dir = [] {
      char name[] = "/tmp/yaml-pieces-fuzz.XXXXXX";
      return std::string(mkdtemp(name));
    }();
    auto done = converter::writeJSONRuns(*runs, dir + "/runs.json");
    if (!done) return 0;  // a value JSON cannot hold
    if (*done) {
      if (!converter::writeJSON(*one, dir + "/whole.json")) std::abort();
      if (readFile(dir + "/runs.json") != readFile(dir + "/whole.json")) std::abort();
    }
  }
  return 0;
}

// libfyaml 0.7.12 loses a 512-byte buffer on some malformed input (a run of
// quotes before a comment, for one); that leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfyaml.so\n"; }

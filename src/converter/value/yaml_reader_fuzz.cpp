// Fuzz target: arbitrary bytes through the YAML reader and, when they parse, every writer.
#include "converter/value/writers_fuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = converter::readYAML(std::string(text));
  if (doc) converter::fuzzing::exerciseWriters(doc->root);
  return 0;
}

// libfyaml 0.7.12 loses a 512-byte buffer on some malformed input (a run of
// quotes before a comment, for one); that leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfyaml.so\n"; }

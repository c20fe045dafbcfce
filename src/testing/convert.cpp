/*
 * Turns a conversion into one comparable string: the overloads taking input content save it and
 * bind its path, then all end in the first overload, which runs the conversion and reads the
 * result.
 */
#include "testing/convert.h"

#include <cstdio>

namespace testing_support {

std::string outputOf(const ScratchDir& dir, const ConvertTo& convert, std::string_view outputName) {
  const std::string output = dir.file(outputName);
  // Without this, a conversion that succeeds but writes nothing would pass off an earlier run's
  // bytes.
  std::remove(output.c_str());
  Status status = convert(output);
  if (!status) return "error: " + status.error().text();
  return dir.read(outputName);
}

std::string outputOf(const ScratchDir& dir, std::string_view ext, std::string_view content, std::string_view target,
                     const ConvertFile& convert) {
  const std::string input = dir.write("in." + std::string(ext), content);
  return outputOf(
      dir, [&](const std::string& output) { return convert(input, output); }, "out." + std::string(target));
}

std::string outputOf(const ConvertTo& convert, std::string_view outputName) {
  // The folder must outlive the call; the result is returned as a string, so it survives the
  // folder.
  ScratchDir dir;
  return outputOf(dir, convert, outputName);
}

std::string outputOf(std::string_view ext, std::string_view content, std::string_view target, const ConvertFile& convert) {
  ScratchDir dir;
  return outputOf(dir, ext, content, target, convert);
}

}  // namespace testing_support

// Test support: run a conversion in a scratch folder and get back the bytes it
// wrote, or its error, as one string to compare.
#pragma once

#include "base/error.h"
#include "testing/scratch.h"

#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

using ConvertTo = std::function<Status(const std::string& output)>;
using ConvertFile = std::function<Status(const std::string& input, const std::string& output)>;

// What `convert` wrote to the output path it is given, `outputName` in `dir`
// (an earlier file of that name removed first), or "error: " and the error's
// text when it failed.
std::string outputOf(const ScratchDir& dir, const ConvertTo& convert, std::string_view outputName = "out");

// The same for a conversion of an input file: `content` is saved as "in." +
// `ext` in `dir` before `convert` runs on both paths; the output is "out." +
// `target`.
std::string outputOf(const ScratchDir& dir, std::string_view ext, std::string_view content, std::string_view target,
                     const ConvertFile& convert);

// Both in a fresh scratch folder, removed afterwards.
std::string outputOf(const ConvertTo& convert, std::string_view outputName = "out");
std::string outputOf(std::string_view ext, std::string_view content, std::string_view target, const ConvertFile& convert);

}  // namespace testing_support
